// The bookkeeping that keeps the runtime's listeners within bounds: connection slots,
// the byte budget, form tokens and the limit on wrong user codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "approval_limits.hpp"
#include "connection_limits.hpp"

namespace orvak::runtime {
namespace {

using namespace std::chrono_literals;

// A script of connections: each step opens one (from a peer), marks one busy or idle,
// or closes one, by the name the script gave it.
struct Step {
  // open and open_busy both go through admit and differ in the flag it is given: a connection that
  // came in by open can be closed to make room, one that came in by open_busy cannot until it is
  // set idle.
  enum Kind { open, open_busy, busy, idle, close } kind;
  std::string name;
  std::string peer;
};

struct SlotCase {
  const char* title;
  SlotLimits limits;
  std::vector<Step> steps;
  std::vector<std::string> evicted;  // in order
  std::vector<std::string> refused;
};

TEST(ConnectionSlots, MakeRoomByClosingTheIdleConnectionSilentLongest) {
  // limits gives the total cap, then the cap per peer, where 0 sets no cap per peer: with {3, 0}
  // three connections from "p" all stay. With {10, 2} the third from "p" costs "p" its own "a",
  // although "x" from another peer came earlier. With {3, 2} the fourth connection meets the total
  // cap while "p" holds just one, so "x", the oldest of all, goes.
  const SlotCase cases[] = {
      {"under the cap nothing is closed",
       {3, 0},
       {{Step::open, "a", "p"}, {Step::open, "b", "p"}, {Step::open, "c", "p"}},
       {},
       {}},
      {"the oldest idle goes first",
       {2, 0},
       {{Step::open, "a", "p"}, {Step::open, "b", "p"}, {Step::open, "c", "p"}},
       {"a"},
       {}},
      {"busy connections are kept",
       {2, 0},
       {{Step::open, "a", "p"},
        {Step::busy, "a", ""},
        {Step::open, "b", "p"},
        {Step::open, "c", "p"}},
       {"b"},
       {}},
      {"idle again counts from then",
       {2, 0},
       {{Step::open, "a", "p"},
        {Step::open, "b", "p"},
        {Step::busy, "a", ""},
        {Step::idle, "a", ""},
        {Step::open, "c", "p"}},
       {"b"},
       {}},
      {"nothing idle: the newcomer is refused",
       {2, 0},
       {{Step::open, "a", "p"},
        {Step::busy, "a", ""},
        {Step::open, "b", "p"},
        {Step::busy, "b", ""},
        {Step::open, "c", "p"}},
       {},
       {"c"}},
      {"a closed connection frees its slot",
       {2, 0},
       {{Step::open, "a", "p"},
        {Step::busy, "a", ""},
        {Step::open, "b", "p"},
        {Step::busy, "b", ""},
        {Step::close, "a", ""},
        {Step::open, "c", "p"}},
       {},
       {}},
      {"a connection may start busy",
       {2, 0},
       {{Step::open_busy, "a", "p"}, {Step::open, "b", "p"}, {Step::open, "c", "p"}},
       {"b"},
       {}},
      {"a new connection is silent since it came",
       {2, 0},
       {{Step::open_busy, "a", "p"},
        {Step::open, "b", "p"},
        {Step::idle, "a", ""},
        {Step::open, "c", "p"}},
       {"a"},
       {}},
      {"once busy, silent since it was last busy",
       {2, 0},
       {{Step::open_busy, "a", "p"},
        {Step::open, "b", "p"},
        {Step::busy, "a", ""},
        {Step::idle, "a", ""},
        {Step::open, "c", "p"}},
       {"b"},
       {}},
      {"a full peer loses its own oldest, not another peer's",
       {10, 2},
       {{Step::open, "x", "other"},
        {Step::open, "a", "p"},
        {Step::open, "b", "p"},
        {Step::open, "c", "p"}},
       {"a"},
       {}},
      {"a full peer with nothing idle is refused though others are idle",
       {10, 2},
       {{Step::open, "x", "other"},
        {Step::open, "a", "p"},
        {Step::busy, "a", ""},
        {Step::open, "b", "p"},
        {Step::busy, "b", ""},
        {Step::open, "c", "p"}},
       {},
       {"c"}},
      {"the total cap takes the oldest idle of any peer",
       {3, 2},
       {{Step::open, "x", "other"},
        {Step::open, "a", "p"},
        {Step::open, "y", "third"},
        {Step::open, "b", "p"}},
       {"x"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ConnectionSlots slots(c.limits);
    std::map<std::string, ConnectionSlots::Id> ids;
    // Entries stay after an eviction, so an id that admit reports as evicted can still be turned
    // into its name.
    std::map<ConnectionSlots::Id, std::string> names;
    std::vector<std::string> evicted, refused;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::open:
        case Step::open_busy: {
          // Asked before admit, which changes the slots. Room counts as there when an idle
          // connection can be closed for it: at {2, 0} with "a" and "b" idle, has_room is true for
          // "c" and admit then evicts "a".
          bool room = slots.has_room(step.peer);
          auto admission = slots.admit(step.peer, step.kind == Step::open);
          EXPECT_EQ(room, admission.id.has_value()) << step.name;
          for (auto id : admission.evicted) {
            evicted.push_back(names[id]);
            // admit has already dropped what it evicts, so no release follows.
            EXPECT_FALSE(slots.contains(id));
          }
          if (admission.id) {
            ids[step.name] = *admission.id;
            names[*admission.id] = step.name;
          } else {
            refused.push_back(step.name);
          }
          break;
        }
        case Step::busy:
          slots.set_idle(ids.at(step.name), false);
          break;
        case Step::idle:
          // A connection opened busy and then set idle keeps the time it came: "a" open_busy, "b"
          // open, "a" idle makes "a" the one to go. If "a" is set busy once more in between, its
          // silence counts from after "b" came, and "b" goes.
          slots.set_idle(ids.at(step.name), true);
          break;
        case Step::close:
          slots.release(ids.at(step.name));
          break;
      }
      EXPECT_LE(slots.size(), c.limits.total);
    }
    EXPECT_EQ(evicted, c.evicted);
    EXPECT_EQ(refused, c.refused);
  }
}

TEST(ByteBudget, SharesGrowWithinTheCapacityAndGiveBackWhenTheyGo) {
  auto shared = std::make_shared<ByteBudget>(100);
  ByteBudget& budget = *shared;
  {
    // The shares live in this inner block so that their destructors run before in_use is read for
    // the last time.
    BudgetShare a(shared);
    BudgetShare b(shared);
    EXPECT_TRUE(a.resize(60));
    // 60 + 41 is one over 100. A refused resize changes nothing, so b stays at 0, and 40 then fits
    // exactly.
    EXPECT_FALSE(b.resize(41));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.resize(40));
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_TRUE(a.resize(10));  // an answer smaller than its request
    // resize takes the new size, not what to add: b goes from 40 to 90 beside a's 10, which makes
    // 100. One more byte for a is refused and a keeps its 10.
    EXPECT_TRUE(b.resize(90));
    EXPECT_FALSE(a.resize(11));
    EXPECT_EQ(a.size(), 10u);
    // An answer already made is counted beyond the capacity; nothing more fits then.
    a.force_resize(30);
    EXPECT_EQ(budget.in_use(), 120u);
    BudgetShare c(shared);
    EXPECT_FALSE(c.resize(1));
    a.force_resize(0);
    EXPECT_TRUE(c.resize(10));
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ByteBudget, LargeSharesLeaveTheRoomAskedFor) {
  auto shared = std::make_shared<ByteBudget>(100);
  BudgetShare large(shared);
  BudgetShare small(shared);
  // The second argument is room that must stay free after the resize, and it is not itself taken:
  // 70 + 30 makes 100 and fits, 71 + 30 does not.
  EXPECT_TRUE(large.resize(70, 30));
  EXPECT_FALSE(large.resize(71, 30));
  EXPECT_EQ(large.size(), 70u);
  // What large shares leave is there for the small ones.
  EXPECT_TRUE(small.resize(30));
  BudgetShare late(shared);
  EXPECT_FALSE(late.resize(1, 30));
  small.resize(0);
  // What small gave back is not enough: 70 in use, 1 asked for and 30 to be left make 101. With
  // large at 40 the sum 40 + 30 + 30 is exactly 100.
  EXPECT_FALSE(late.resize(1, 30));
  large.resize(40);
  EXPECT_TRUE(late.resize(30, 30));
}

TEST(DescriptorShares, BothListenersFitUnderTheLimitAndTheOwnerKeepsMost) {
  struct Case {
    rlim_t limit;
    std::size_t open_now;
    std::size_t approval_page;
    std::size_t private_socket;
  };
  // With plenty of descriptors the shares stop at 64 and 512. Below that they come out at about
  // one to three, as in 53 and 161 for a limit of 256, and neither falls under 1, even at a limit
  // of 0.
  const Case cases[] = {
      {RLIM_INFINITY, 20, 64, 512},
      {1048576, 20, 64, 512},
      {1024, 20, 64, 512},
      {256, 20, 53, 161},
      {64, 30, 3, 9},
      {64, 60, 1, 1},
      {0, 20, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " with " + std::to_string(c.open_now) + " open");
    auto shares = share_descriptors(c.limit, c.open_now);
    EXPECT_EQ(shares.approval_page, c.approval_page);
    EXPECT_EQ(shares.private_socket, c.private_socket);
    // Beyond their caps, the private socket may hold one more for a moment, the page the
    // connections it is looking up and the lookup's socket.
    if (c.limit != RLIM_INFINITY && c.approval_page > 1) {
      // Shares held up at 1 may go over the limit, as with limit 0 and 20 open, so those rows are
      // left out. For 256 the sum without kPeerChecks is 20 + 53 + 161 + 2 = 236.
      EXPECT_LE(c.open_now + shares.approval_page + shares.private_socket + kPeerChecks + 2,
                c.limit);
    }
  }
}

TEST(FormTokens, TheOldestGivesWayNotTheSmallest) {
  FormTokens tokens(3, 15min);
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  // Issued in an order unlike their byte order.
  tokens.add("zz", t0);
  tokens.add("aa", t0 + 1s);
  tokens.add("mm", t0 + 2s);
  // The fourth token exceeds the capacity of 3 and pushes out "zz", which was added first;
  // dropping by byte order would have lost "aa".
  tokens.add("bb", t0 + 3s);
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_FALSE(tokens.take("zz", t0 + 4s));
  EXPECT_TRUE(tokens.take("aa", t0 + 4s));
  EXPECT_TRUE(tokens.take("mm", t0 + 4s));
  EXPECT_TRUE(tokens.take("bb", t0 + 4s));
}

TEST(FormTokens, EachTokenServesOnceAndExpiresByAge) {
  FormTokens tokens(10, 15min);
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  tokens.add("early", t0);
  tokens.add("late", t0 + 10min);
  tokens.add("used", t0 + 10min);
  EXPECT_TRUE(tokens.take("used", t0 + 11min));
  EXPECT_FALSE(tokens.take("used", t0 + 11min));
  // An age of exactly 15 minutes is already too old, while "late" is 5 minutes old and still
  // serves.
  EXPECT_FALSE(tokens.take("early", t0 + 15min));
  EXPECT_TRUE(tokens.take("late", t0 + 15min));
  EXPECT_FALSE(tokens.take("never issued", t0));
  EXPECT_EQ(tokens.size(), 0u);
}

TEST(CodeAttempts, WrongCodesAreLimitedPerClient) {
  const AttemptPolicy per_client{3, std::chrono::seconds(10)};
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;

  struct Try {
    const char* client;
    std::chrono::seconds at;
    std::optional<int> wait;  // seconds the client is told to wait; none: may try (and fails)
  };
  struct Case {
    const char* title;
    std::vector<Try> tries;
  };
  // In the first case the tries at 0, 1 and 2 s use up all three. One comes back at 10 s, hence 7
  // s to wait at 3 s and 1 s at 9 s. It is used at 10 s and the next is due at 20 s, so the wait
  // at 11 s is 9.
  const Case cases[] = {
      {"one client: three tries, then a wait until one comes back",
       {{"a", 0s, {}},
        {"a", 1s, {}},
        {"a", 2s, {}},
        {"a", 3s, 7},
        {"a", 9s, 1},
        {"a", 10s, {}},
        {"a", 11s, 9}}},
      {"other clients are not held up by the first, however many they are",
       {{"a", 0s, {}},
        {"a", 0s, {}},
        {"a", 0s, {}},
        {"b", 0s, {}},
        {"b", 0s, {}},
        {"c", 0s, {}},
        {"d", 0s, {}},
        {"e", 0s, {}},
        {"a", 0s, 10},
        {"f", 1s, {}}}},
      {"a limited client may try again once the wait is over, and only one",
       {{"a", 0s, {}}, {"a", 0s, {}}, {"a", 0s, {}}, {"a", 5s, 5}, {"a", 10s, {}}, {"a", 10s, 10}}},
      {"tries come back one at a time, all of them in the end",
       {{"a", 0s, {}},
        {"a", 0s, {}},
        {"a", 0s, {}},
        {"a", 30s, {}},
        {"a", 30s, {}},
        {"a", 30s, {}},
        {"a", 30s, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    CodeAttempts attempts(per_client);
    for (const auto& t : c.tries) {
      SCOPED_TRACE(std::string(t.client) + " at " + std::to_string(t.at.count()));
      auto now = t0 + t.at;
      // Asking costs nothing: the refused tries at 3 s and 9 s do not push back the one due at 10
      // s. A try is used up by wrong, which is called here just when no wait is given.
      auto wait = attempts.wait(t.client, now);
      // Stops the test on a mismatch, before the branch below reads *t.wait from an optional that
      // may be empty.
      ASSERT_EQ(wait.has_value(), t.wait.has_value());
      if (wait) {
        EXPECT_EQ(wait->count(), *t.wait);
      } else {
        attempts.wrong(t.client, now);
      }
    }
  }
}

}  // namespace
}  // namespace orvak::runtime
