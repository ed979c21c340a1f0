// Two `tolvi --headless` processes signing in and out over and over against one runtime
// and one session store: the session file is never seen torn, each process gets its
// rounds done, and both end agreeing with the store.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvak/sessions.hpp"
#include "support/harness.hpp"
#include "support/headless.hpp"

namespace orvak::runtime::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SharedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.start()) << runtime_.log();
    env_ = headless_env(runtime_);
  }
  void TearDown() override { runtime_.stop(SIGTERM); }

  // The session records in the store now: each must read as a whole record.
  std::vector<std::string> session_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime_.config_dir(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("session-", 0) != 0 || entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      if (!in) continue;  // replaced or removed between listing and opening
      std::stringstream bytes;
      bytes << in.rdbuf();
      out.push_back(bytes.str());
    }
    return out;
  }

  RuntimeProcess runtime_;
  std::vector<std::string> env_;
};

struct Tally {
  int signed_in = 0;
  int signed_out = 0;
  std::string failure;
};

// Signs in and out `rounds` times, giving way while the other process holds the session.
void sign_in_and_out(Headless& tolvi, const RuntimeProcess& runtime, int rounds, Tally& tally,
                     Clock::time_point deadline) {
  auto fail = [&](const std::string& what, const Json& answer) {
    tally.failure = what + ": " + write_json(answer);
  };
  while (tally.signed_out < rounds) {
    if (Clock::now() > deadline) return fail("out of time", Json(tally.signed_out));
    const Json begun = tolvi.desktop({{"op", "begin_login"}});
    if (!begun.contains("ok")) {
      // The other process is signed in: wait for its sign-out.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    approve(runtime, begun["ok"]["code"].get<std::string>());
    Json polled;
    for (;;) {
      polled = tolvi.desktop({{"op", "poll_login"}});
      if (polled.contains("ok")) break;
      const std::string code = polled["error"].value("code", "");
      if (code != "authorization_pending" && code != "slow_down") break;
      if (Clock::now() > deadline) return fail("poll out of time", polled);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!polled.contains("ok")) continue;  // the store changed under this sign-in
    ++tally.signed_in;

    const Json session = tolvi.desktop({{"op", "session"}});
    if (!session.contains("ok")) return fail("session", session);
    const Json revision = session["ok"]["revision"];
    if (!revision.is_string()) continue;  // already replaced by the other process
    const Json out = tolvi.desktop({{"op", "logout"}, {"revision", revision}});
    if (out.contains("ok")) ++tally.signed_out;
  }
}

TEST_F(SharedStore, TwoProcessesSignInAndOutWithoutTearingTheStore) {
  constexpr int kRounds = 3;
  Headless first(TOLVI_BINARY, env_);
  Headless second(TOLVI_BINARY, env_);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> records_seen{0};
  std::thread watcher([&] {
    while (!done) {
      for (const std::string& bytes : session_files()) {
        ++records_seen;
        if (!Session::deserialize(bytes)) ++torn;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const auto deadline = Clock::now() + std::chrono::seconds(120);
  Tally tallies[2];
  std::thread a([&] {
    try {
      sign_in_and_out(first, runtime_, kRounds, tallies[0], deadline);
    } catch (const std::exception& e) {
      tallies[0].failure = e.what();
    }
  });
  std::thread b([&] {
    try {
      sign_in_and_out(second, runtime_, kRounds, tallies[1], deadline);
    } catch (const std::exception& e) {
      tallies[1].failure = e.what();
    }
  });
  a.join();
  b.join();
  done = true;
  watcher.join();

  for (const Tally& tally : tallies) {
    EXPECT_EQ(tally.failure, "");
    EXPECT_EQ(tally.signed_out, kRounds);
    EXPECT_GE(tally.signed_in, kRounds);
  }
  EXPECT_EQ(torn, 0) << "of " << records_seen << " records read";
  EXPECT_GT(records_seen, 0);

  // Both processes see the store as it is: signed out, and nothing left in it.
  for (Headless* tolvi : {&first, &second}) {
    const Json session = tolvi->desktop({{"op", "session"}});
    ASSERT_TRUE(session.contains("ok")) << session;
    EXPECT_TRUE(session["ok"]["revision"].is_null()) << session;
    EXPECT_EQ(session["ok"]["signing_out"], false) << session;
  }
  EXPECT_TRUE(session_files().empty());
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
}

}  // namespace
}  // namespace orvak::runtime::test
