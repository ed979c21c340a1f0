// Two `tolvi --headless` processes signing in and out over and over against one runtime
// and one session store: the session file is never seen torn, each process gets its
// rounds done, and both end agreeing with the store.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "orvak/sessions.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tolvi --headless with its standard input and output on pipes.
class Headless {
 public:
  explicit Headless(const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv_text{TOLVI_BINARY, "--headless"};
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start tolvi");
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // One desktop call and its answer line.
  Json desktop(const Json& request) {
    const Json id = next_id_++;
    const std::string line =
        write_json(Json{{"id", id}, {"command", "desktop"}, {"args", {{"request", request}}}}) +
        "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("write to tolvi");
    for (;;) {
      Json answer = next_line();
      if (answer.contains("id") && answer["id"] == id) return answer;
    }
  }

  // Closes standard input; the exit status once every call is answered.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  Json next_line() {
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto parsed = read_json(std::string_view(buffer_).substr(0, nl));
        buffer_.erase(0, nl + 1);
        if (!parsed) throw std::runtime_error("tolvi wrote a line that is not JSON");
        return *parsed;
      }
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 60000) <= 0) throw std::runtime_error("no answer from tolvi");
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("tolvi ended its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  int next_id_ = 1;
};

class SharedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.start()) << runtime_.log();
    env_ = {"HOME=" + runtime_.home().string(),
            "XDG_CONFIG_HOME=" + (runtime_.home() / "config").string(),
            "XDG_DATA_HOME=" + (runtime_.home() / "data").string(),
            "XDG_CACHE_HOME=" + (runtime_.home() / "cache").string(),
            "ORVAK_DAEMON_STATE_DIR=" + runtime_.state_dir().string(),
            "ORVAK_CONFIG_DIR=" + runtime_.config_dir().string(),
            "LANG=C.UTF-8",
            "TZ=UTC"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env_.push_back(std::string(name) + "=" + value);
    }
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
  Headless first(env_);
  Headless second(env_);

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
