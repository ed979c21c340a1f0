#include "main/reopen_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvi::shell {
namespace {

const SessionState kNone = std::nullopt;
const SessionState kA = std::string(64, 'a');
const SessionState kB = std::string(64, 'b');

ReopenGate gate_at(std::uint64_t generation) {
  ReopenGate gate;
  gate.generation = generation;
  return gate;
}

ReopenGate with(ReopenGate gate, const std::function<void(ReopenGate&)>& change) {
  change(gate);
  return gate;
}

struct OfferCase {
  std::string name;
  ReopenGate before;
  std::uint64_t document;
  SessionState revision;
  ReopenGate after;
};

TEST(ReopenGateOffer, Table) {
  const ReopenGate shown_a = with(gate_at(2), [](ReopenGate& g) { g.shown_revision = kA; });
  const ReopenGate offered_a = with(gate_at(2), [](ReopenGate& g) { g.offered_revision = kA; });
  const ReopenGate offered_none =
      with(gate_at(2), [](ReopenGate& g) { g.offered_revision = kNone; });
  const std::vector<OfferCase> cases = {
      {"first report is kept", gate_at(2), 2, kA,
       with(gate_at(2), [](ReopenGate& g) { g.offered_revision = kA; })},
      {"no session is a report too", gate_at(2), 2, kNone, offered_none},
      {"report equal to the shown one changes nothing", shown_a, 2, kA, shown_a},
      {"report differing from the shown one is offered", shown_a, 2, kB,
       with(shown_a, [](ReopenGate& g) { g.offered_revision = kB; })},
      {"same report again changes nothing", offered_a, 2, kA, offered_a},
      {"second different report makes the page stale", offered_a, 2, kB,
       with(gate_at(2),
            [](ReopenGate& g) {
              g.offered_revision = kB;
              g.stale = true;
            })},
      {"revision after no session is different", offered_none, 2, kA,
       with(gate_at(2),
            [](ReopenGate& g) {
              g.offered_revision = kA;
              g.stale = true;
            })},
      {"late report of an older document is ignored", gate_at(3), 2, kA, gate_at(3)},
      {"report during a reload is ignored",
       with(gate_at(2), [](ReopenGate& g) { g.reloading = true; }), 2, kA,
       with(gate_at(2), [](ReopenGate& g) { g.reloading = true; })},
  };
  for (const auto& c : cases) {
    ReopenGate gate = c.before;
    gate.offer(c.document, c.revision);
    EXPECT_EQ(gate, c.after) << c.name;
  }
}

TEST(ReopenGateShow, RevealsUnchangedOnlyWhenEverythingAgrees) {
  const ReopenGate shown_a = with(gate_at(1), [](ReopenGate& g) { g.shown_revision = kA; });
  const ReopenGate shown_none = with(gate_at(1), [](ReopenGate& g) { g.shown_revision = kNone; });
  const ClientResult<SessionState> unreadable =
      orvak::err(ClientError{500, "private_session_unavailable"});
  struct Case {
    std::string name;
    ReopenGate gate;
    ClientResult<SessionState> current;
    bool reveals;
  };
  const std::vector<Case> cases = {
      {"same revision", shown_a, kA, true},
      {"both without a session", shown_none, kNone, true},
      {"nothing shown yet", gate_at(1), kNone, false},
      {"another revision now", shown_a, kB, false},
      {"signed out meanwhile", shown_a, kNone, false},
      {"store cannot be read", shown_a, unreadable, false},
      {"stale", with(shown_a, [](ReopenGate& g) { g.stale = true; }), kA, false},
      {"check in flight", with(shown_a, [](ReopenGate& g) { g.polling = true; }), kA, false},
      {"a revision is offered", with(shown_a, [](ReopenGate& g) { g.offered_revision = kA; }), kA,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.gate.reveals_unchanged(c.current), c.reveals) << c.name;
}

TEST(ReopenGateShow, ReloadRaisesTheGenerationAndForgetsEverything) {
  ReopenGate gate = with(gate_at(4), [](ReopenGate& g) {
    g.shown_revision = kA;
    g.offered_revision = kB;
    g.stale = true;
    g.polling = true;
  });
  EXPECT_EQ(gate.begin_reload(), 5u);
  EXPECT_EQ(gate, with(gate_at(5), [](ReopenGate& g) { g.reloading = true; }));
  gate.reload_failed();
  // The running page keeps its old number, so it cannot confirm the new one.
  EXPECT_EQ(gate, gate_at(5));
}

TEST(ReopenGateReady, AcceptanceRules) {
  using Ready = ReopenGate::Ready;
  const ReopenGate reloading = with(gate_at(3), [](ReopenGate& g) { g.reloading = true; });
  struct Case {
    std::string name;
    ReopenGate gate;
    std::uint64_t document;
    SessionState revision;
    Ready ready;
  };
  const std::vector<Case> cases = {
      {"fresh page without a revision reveals", reloading, 3, kNone, Ready::accepted_reveal},
      {"never reloaded: accepted without reveal", gate_at(0), 0, kNone, Ready::accepted},
      {"revision nobody offered", reloading, 3, kA, Ready::refused},
      {"offered revision", with(reloading, [](ReopenGate& g) { g.offered_revision = kA; }), 3, kA,
       Ready::accepted_reveal},
      {"other than the offered revision",
       with(reloading, [](ReopenGate& g) { g.offered_revision = kA; }), 3, kB, Ready::refused},
      {"offered no session, page without one",
       with(gate_at(3), [](ReopenGate& g) { g.offered_revision = kNone; }), 3, kNone,
       Ready::accepted},
      {"offered no session, page with a revision",
       with(gate_at(3), [](ReopenGate& g) { g.offered_revision = kNone; }), 3, kA, Ready::refused},
      {"offered revision, page without one",
       with(gate_at(3), [](ReopenGate& g) { g.offered_revision = kA; }), 3, kNone, Ready::refused},
      {"the shown revision again", with(gate_at(3), [](ReopenGate& g) { g.shown_revision = kA; }),
       3, kA, Ready::accepted},
      {"shown no session does not admit a revision",
       with(gate_at(3), [](ReopenGate& g) { g.shown_revision = kNone; }), 3, kA, Ready::refused},
      {"older document", reloading, 2, kNone, Ready::refused},
      {"stale document", with(gate_at(3), [](ReopenGate& g) { g.stale = true; }), 3, kNone,
       Ready::refused},
  };
  for (const auto& c : cases) {
    ReopenGate gate = c.gate;
    EXPECT_EQ(gate.ready(c.document, c.revision), c.ready) << c.name;
    if (c.ready == Ready::refused) {
      EXPECT_EQ(gate, c.gate) << c.name;
    } else {
      EXPECT_EQ(gate.shown_revision, std::optional<SessionState>(c.revision)) << c.name;
      EXPECT_FALSE(gate.offered_revision) << c.name;
      EXPECT_FALSE(gate.reloading) << c.name;
    }
  }
}

TEST(ReopenGatePoll, StartAndEnd) {
  ReopenGate gate = gate_at(6);
  ASSERT_EQ(gate.begin_poll(), std::optional<std::uint64_t>(6));
  EXPECT_TRUE(gate.polling);
  EXPECT_FALSE(gate.end_poll(6, false));
  EXPECT_EQ(gate, gate_at(6));

  ASSERT_TRUE(gate.begin_poll());
  EXPECT_TRUE(gate.end_poll(6, true));
  EXPECT_TRUE(gate.stale);
  EXPECT_FALSE(gate.polling);

  // A later check that finds nothing wrong never clears the stale mark.
  ASSERT_TRUE(gate.begin_poll());
  EXPECT_FALSE(gate.end_poll(6, false));
  EXPECT_TRUE(gate.stale);
}

TEST(ReopenGatePoll, NoCheckDuringAReloadAndLateChecksChangeNothing) {
  ReopenGate reloading = with(gate_at(1), [](ReopenGate& g) { g.reloading = true; });
  EXPECT_FALSE(reloading.begin_poll());
  EXPECT_FALSE(reloading.polling);

  ReopenGate gate = gate_at(1);
  auto noted = gate.begin_poll();
  ASSERT_TRUE(noted);
  gate.begin_reload();  // the window was opened while the check ran
  ReopenGate before = gate;
  EXPECT_FALSE(gate.end_poll(*noted, true));
  EXPECT_EQ(gate, before);

  gate.ready(2, kNone);  // the new page is in; the old check still counts for nothing
  before = gate;
  EXPECT_FALSE(gate.end_poll(*noted, true));
  EXPECT_EQ(gate, before);
}

TEST(ReopenGateLost, PageLostEndsTheReloadAndMarksThePageStale) {
  const ReopenGate reloading = with(gate_at(3), [](ReopenGate& g) { g.reloading = true; });
  const ReopenGate shown = with(gate_at(3), [](ReopenGate& g) { g.shown_revision = kA; });
  for (const ReopenGate& before : {reloading, shown}) {
    ReopenGate after = before;
    after.page_lost();
    EXPECT_FALSE(after.reloading);
    EXPECT_TRUE(after.stale);
    // The generation stays: the dead document's late reports still name the old one.
    EXPECT_EQ(after.generation, 3u);
    EXPECT_EQ(after.shown_revision, before.shown_revision);
  }
}

TEST(ReopenGateLost, OverdueReloadIsGivenUpOnlyWhileItIsTheCurrentOne) {
  struct Case {
    std::string name;
    ReopenGate before;
    std::uint64_t noted;
    bool given_up;
  };
  const ReopenGate reloading = with(gate_at(4), [](ReopenGate& g) { g.reloading = true; });
  const std::vector<Case> cases = {
      {"still reloading the noted document", reloading, 4, true},
      {"a later reload runs", reloading, 3, false},
      {"the document reported in time", gate_at(4), 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReopenGate gate = c.before;
    EXPECT_EQ(gate.give_up_reload(c.noted), c.given_up);
    if (c.given_up) {
      EXPECT_FALSE(gate.reloading);
      EXPECT_TRUE(gate.stale);
      EXPECT_EQ(gate.generation, c.before.generation);
    } else {
      EXPECT_EQ(gate, c.before);
    }
  }
}

}  // namespace
}  // namespace tolvi::shell
