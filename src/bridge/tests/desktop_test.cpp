// The frame of Desktop::handle, the session check, the unread cache and the tray count,
// and everything at once from several threads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/tests/desktop_support.hpp"

namespace tolvi::testing {
namespace {

using orvak::Json;
using namespace std::chrono_literals;

const std::string kToken = human_token("desktop-token-1");
const std::string kOtherToken = human_token("desktop-token-2");

template <std::size_t... I>
bridge::Operation operation_at(std::size_t index, std::index_sequence<I...>) {
  bridge::Operation out;
  ((index == I ? (out = bridge::Operation(std::in_place_index<I>), 0) : 0), ...);
  return out;
}

// A request built in memory, as the tray poller does, with default members.
bridge::Request request_at(std::size_t index, std::optional<std::string> revision) {
  bridge::Request request;
  request.revision = std::move(revision);
  request.operation =
      operation_at(index, std::make_index_sequence<std::variant_size_v<bridge::Operation>>());
  return request;
}

ClientResult<Json> run(DesktopRig& rig, bridge::Request request) {
  return run_to_end(rig.desktop->handle(std::move(request)));
}

bool needs_revision(std::size_t index) {
  return bridge::kOperationNames[index] == "logout" || index > 7;
}

TEST(DesktopFrame, SessionScopedOperationsNeedARevisionAndAStoredSession) {
  DesktopRig rig;
  std::string stored = rig.store(kToken);
  for (std::size_t i = 0; i < bridge::kOperationNames.size(); ++i) {
    if (!needs_revision(i)) continue;
    SCOPED_TRACE(std::string(bridge::kOperationNames[i]));
    EXPECT_EQ(outcome(run(rig, request_at(i, std::nullopt))), error_of(401, "session_changed"));
    if (bridge::kOperationNames[i] != "logout") {
      EXPECT_EQ(outcome(run(rig, request_at(i, std::string(64, 'f')))),
                error_of(401, "session_changed"));
      std::string upper = stored;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(outcome(run(rig, request_at(i, upper))), error_of(401, "session_changed"));
    }
  }
  EXPECT_EQ(rig.runtime.count(), 0u);
}

TEST(DesktopFrame, ShellReadyIsNotTheBridgesToAnswer) {
  DesktopRig rig;
  std::string stored = rig.store(kToken);
  EXPECT_EQ(outcome(rig.call({{"op", "shell_ready"}, {"document", "1"}})),
            error_of(400, "invalid_request"));
  EXPECT_EQ(outcome(rig.call({{"op", "shell_ready"}, {"document", "1"}, {"revision", stored}})),
            error_of(400, "invalid_request"));
  EXPECT_EQ(rig.runtime.count(), 0u);
}

TEST(DesktopSession, ReportsTheStoredRevisionWhateverTheRequestSays) {
  DesktopRig rig;
  EXPECT_EQ(outcome(rig.call({{"op", "session"}, {"revision", "anything"}})),
            R"(ok {"revision":null,"signing_out":false,"version":"0.2.67"})");
  std::string stored = rig.store(kToken);
  EXPECT_EQ(outcome(rig.call({{"op", "session"}})),
            R"(ok {"revision":")" + stored + R"(","signing_out":false,"version":"0.2.67"})");
  rig.store_raw(kToken, {1'000'000, 0});
  EXPECT_EQ(outcome(rig.call({{"op", "session"}})),
            R"(ok {"revision":null,"signing_out":false,"version":"0.2.67"})");
  // A store that is not private cannot be trusted.
  ::chmod(rig.store_dir().c_str(), 0755);
  EXPECT_EQ(outcome(rig.call({{"op", "session"}})), error_of(500, "private_session_unavailable"));
  EXPECT_EQ(rig.runtime.count(), 0u);
}

TEST(DesktopSession, MissingPartsAreReported) {
  DesktopRig no_base(DesktopRig::Options().without_api_base());
  EXPECT_EQ(outcome(no_base.call({{"op", "session"}})), error_of(400, "invalid_config"));
  EXPECT_EQ(no_base.desktop->unread(), 0u);
  DesktopRig no_store(DesktopRig::Options().without_store());
  EXPECT_EQ(outcome(no_store.call({{"op", "session"}})),
            error_of(500, "private_session_unavailable"));
  EXPECT_EQ(outcome(no_store.call({{"op", "sync"}, {"revision", "r"}})),
            error_of(401, "session_changed"));
  EXPECT_EQ(no_store.desktop->unread(), 0u);
}

TEST(DesktopAccount, ProjectsTheAccountOrRefusesIt) {
  DesktopRig rig;
  std::string r = rig.store(kToken);
  rig.runtime.set_handler([](const Received&) {
    return Answer::json({{"actor", {{"type", "agent"}, {"id", "usr_x"}}}});
  });
  EXPECT_EQ(outcome(rig.call({{"op", "account"}, {"revision", r}})),
            error_of(502, "invalid_response"));
  EXPECT_FALSE(rig.runtime.requests().back().has("x-orvak-local-read"));
  rig.runtime.set_handler([](const Received&) { return Answer::error(503, "daemon_unavailable"); });
  EXPECT_EQ(outcome(rig.call({{"op", "account"}, {"revision", r}})),
            error_of(503, "daemon_unavailable"));
}

// -- The unread cache -------------------------------------------------------------------

class UnreadCache : public ::testing::Test {
 protected:
  void SetUp() override { revision_ = rig_.store(kToken); }
  // Sets the cache of the stored session to 7.
  void prime() {
    answer(Answer::json({{"unread_count", 7}}));
    ASSERT_TRUE(unread());
    ASSERT_EQ(rig_.desktop->unread(), 7u);
  }
  void answer(Answer a) {
    rig_.runtime.set_handler([a](const Received&) { return a; });
  }
  ClientResult<Json> unread(const std::string& revision) {
    return rig_.call({{"op", "unread"}, {"revision", revision}});
  }
  ClientResult<Json> unread() { return unread(revision_); }

  DesktopRig rig_;
  std::string revision_;
};

TEST_F(UnreadCache, CountsReadFromAnswers) {
  struct Case {
    const char* name;
    std::string body;
    std::uint32_t count;  // after a cache of 7
  };
  const std::vector<Case> cases = {
      {"a count", R"({"unread_count":3})", 3},
      {"above 32 bits", R"({"unread_count":5000000000})", 4294967295u},
      {"written with an exponent", R"({"unread_count":5e9})", 7},
      {"negative, with a flag", R"({"unread_count":-3,"unread":true})", 1},
      {"fraction, no flag", R"({"unread_count":2.5})", 7},
      {"a string", R"({"unread_count":"4"})", 7},
      {"flag false", R"({"unread":false})", 0},
      {"flag as a number", R"({"unread":1})", 7},
      {"zero", R"({"unread_count":0,"unread":true})", 0},
      {"not an object", R"([1,2])", 7},
      {"nothing", R"({})", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prime();
    answer(Answer::text(c.body));
    auto result = unread();
    ASSERT_TRUE(result) << outcome(result);
    // The page gets the answer as it came.
    EXPECT_EQ(orvak::write_json(*result), orvak::write_json(Json::parse(c.body)));
    EXPECT_EQ(rig_.desktop->unread(), c.count);
  }
}

TEST_F(UnreadCache, FailuresEmptyOnlyTheCacheOfTheirOwnRevision) {
  struct Case {
    Answer failure;
    bool empties;
  };
  const std::vector<Case> cases = {
      {Answer::error(401, "unauthorized"), true},
      {Answer::error(403, "forbidden"), true},
      {Answer::error(404, "not_found"), true},
      {Answer::error(410, "gone"), true},
      {Answer::error(503, "revocation_unconfirmed"), true},
      {Answer::error(503, "daemon_unavailable"), false},
      {Answer::error(500, "internal"), false},
      {Answer::error(409, "conflict"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.code);
    prime();
    answer(c.failure);
    EXPECT_EQ(outcome(unread()), error_of(c.failure.status, c.failure.code));
    EXPECT_EQ(rig_.desktop->unread(), c.empties ? 0u : 7u);
  }

  // A failure for another session leaves this one's count alone.
  prime();
  std::string other = rig_.store(kOtherToken);
  EXPECT_EQ(rig_.desktop->unread(), 0u);
  answer(Answer::error(404, "not_found"));
  EXPECT_EQ(outcome(unread(other)), error_of(404, "not_found"));
  EXPECT_EQ(rig_.store(kToken), revision_);
  EXPECT_EQ(rig_.desktop->unread(), 7u);
}

TEST_F(UnreadCache, AlwaysAsksForTheCachedCount) {
  answer(Answer::json({{"unread_count", 1}}));
  ASSERT_TRUE(rig_.call({{"op", "unread"}, {"revision", revision_}, {"snapshot", false}}));
  EXPECT_EQ(rig_.runtime.requests().back().header("x-orvak-local-read"), "snapshot");
}

TEST_F(UnreadCache, TrayCountFollowsTheStoredSession) {
  EXPECT_EQ(rig_.desktop->unread(), 0u);  // nothing read yet
  prime();
  std::string other = rig_.store(kOtherToken);
  EXPECT_EQ(rig_.desktop->unread(), 0u);
  // A count of another session replaces the pair.
  answer(Answer::json({{"unread_count", 2}}));
  ASSERT_TRUE(unread(other));
  EXPECT_EQ(rig_.desktop->unread(), 2u);
  EXPECT_EQ(rig_.store(kToken), revision_);
  EXPECT_EQ(rig_.desktop->unread(), 0u);
  rig_.forget_stored();
  EXPECT_EQ(rig_.desktop->unread(), 0u);
}

TEST_F(UnreadCache, NothingWhileTheSessionIsBeingSignedOut) {
  prime();
  answer(Answer::error(503, "daemon_unavailable"));
  ASSERT_FALSE(rig_.call({{"op", "logout"}, {"revision", revision_}}));
  EXPECT_EQ(rig_.desktop->unread(), 0u);
  EXPECT_EQ(outcome(unread()), error_of(409, "logout_unconfirmed"));
}

// -- Everything at once -------------------------------------------------------------------

// Aborts the test program when the work does not end in time: a deadlock must fail, not
// hang the suite.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the desktop did not finish, likely a deadlock\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

TEST(DesktopConcurrency, SignInSignOutAndUnreadFromManyThreads) {
  DesktopRig rig;
  std::atomic<int> issued{0};
  std::mutex tokens_mutex;
  std::set<std::string> tokens;
  rig.runtime.set_handler([&](const Received& r) -> Answer {
    thread_local std::minstd_rand random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    int dice = static_cast<int>(random() % 10);
    if (r.line() == "POST /v1/auth/device")
      return Answer::json({{"device_code", "dev-" + std::to_string(issued++)},
                           {"user_code", "ABCD-EF23"},
                           {"verification_uri", "https://e.com/activate"},
                           {"expires_in", 600},
                           {"interval", 1}});
    if (r.line() == "POST /v1/auth/device/token") {
      if (dice < 4) return Answer::error(400, "authorization_pending");
      if (dice < 5) return Answer::error(400, "slow_down");
      if (dice < 6) return Answer::error(400, "access_denied");
      std::string token = human_token("stress-" + std::to_string(issued++));
      {
        std::lock_guard lock(tokens_mutex);
        tokens.insert(token);
      }
      return Answer::json({{"token", token}, {"expires_at", "2100-01-01T00:00:00Z"}});
    }
    if (r.line() == "GET /v1/me") return Answer::error(401, "unauthorized");
    if (r.line() == "POST /local/v1/wake") return Answer::empty();
    if (r.line() == "DELETE /v1/auth/session")
      return dice < 7 ? Answer::empty() : Answer::error(503, "daemon_unavailable");
    if (r.line() == "GET /local/v1/unread")
      return dice < 8 ? Answer::json({{"unread_count", dice}}) : Answer::error(404, "not_found");
    return Answer::error(404, "not_found");
  });

  std::atomic<int> signed_in{0};
  std::atomic<bool> finished{false};
  auto current = [&]() -> std::string {
    auto session = rig.call({{"op", "session"}});
    if (!session || !(*session)["revision"].is_string()) return std::string(64, '0');
    return (*session)["revision"].get<std::string>();
  };
  auto poll = [&] {
    rig.clock.advance(1s);
    auto polled = rig.call({{"op", "poll_login"}});
    if (polled) ++signed_in;
    return polled;
  };
  // Runs `step` until the sign-in cycles are done, pausing between steps so that calls
  // in flight get through.
  auto alongside = [&](std::function<void(std::minstd_rand&)> step, unsigned seed) {
    return std::thread([&, step = std::move(step), seed] {
      std::minstd_rand random(seed);
      while (!finished) {
        step(random);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 2000));
      }
    });
  };
  {
    Watchdog watchdog(180s);
    std::vector<std::thread> threads;
    // The page: begin, then poll until the sign-in ends one way or the other.
    threads.emplace_back([&] {
      for (int cycle = 0; cycle < 30; ++cycle) {
        if (!rig.call({{"op", "begin_login"}})) continue;
        (void)rig.call({{"op", "open_login"}});
        for (int attempt = 0; attempt < 6; ++attempt) {
          auto polled = poll();
          if (polled || polled.error().status == 400) break;
        }
      }
      finished = true;
    });
    threads.push_back(alongside([&](std::minstd_rand&) { (void)poll(); }, 1));
    threads.push_back(alongside(
        [&](std::minstd_rand& random) {
          if (random() % 100 == 0) (void)rig.call({{"op", "cancel_login"}});
          if (random() % 100 == 0) (void)rig.desktop->try_cancel_login();
        },
        2));
    threads.push_back(alongside(
        [&](std::minstd_rand& random) {
          // The page signs out only when it has a session.
          std::string revision = current();
          if (revision != std::string(64, '0') && random() % 8 == 0)
            (void)rig.call({{"op", "logout"}, {"revision", revision}});
        },
        3));
    threads.push_back(alongside(
        [&](std::minstd_rand&) {
          (void)rig.call({{"op", "unread"}, {"revision", current()}});
          (void)rig.desktop->unread();
        },
        4));
    threads.push_back(alongside(
        [&](std::minstd_rand&) {
          (void)rig.desktop->unread();
          (void)rig.call({{"op", "sync"}, {"revision", current()}});
        },
        5));
    for (auto& thread : threads) thread.join();
  }

  // Every completed sign-in stored a token the runtime issued, and woke the runtime.
  EXPECT_EQ(rig.runtime.count("POST /local/v1/wake"), static_cast<std::size_t>(signed_in.load()));
  EXPECT_EQ(rig.temporary_files(), 0u);
  // A completed slot means its session is in the store.
  auto cancelled = rig.desktop->try_cancel_login();
  if (!cancelled) {
    auto stored = rig.sessions().read(kApiBase);
    ASSERT_TRUE(stored);
    std::lock_guard lock(tokens_mutex);
    EXPECT_TRUE(tokens.count(stored->token));
  }
  // No challenge is left polling: past its interval, whatever is left may be polled.
  rig.clock.advance(2s);
  EXPECT_NE(outcome(rig.call({{"op", "poll_login"}})), error_of(428, "authorization_pending"));
}

}  // namespace
}  // namespace tolvi::testing
