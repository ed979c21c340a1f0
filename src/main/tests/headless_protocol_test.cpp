// `tolvi --headless` as a black box, against the stand-in runtime in a private directory.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/client_support.hpp"
#include "orvak/json.hpp"

extern char** environ;

namespace tolvi::testing {
namespace {

namespace fs = std::filesystem;

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn " + argv[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const orvak::Json& line) { send_bytes(orvak::write_json(line) + "\n"); }
  void send_bytes(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to the child");
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next output line, or none at end of output; bounded so a hang fails the test.
  std::optional<orvak::Json> next() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto parsed = orvak::read_json(line);
        if (!parsed) throw std::runtime_error("not JSON: " + line);
        lines_.push_back(*parsed);
        return *parsed;
      }
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 30000) <= 0) throw std::runtime_error("no output from the child");
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads until a line matches.
  orvak::Json until(const std::function<bool(const orvak::Json&)>& match) {
    while (auto line = next())
      if (match(*line)) return *line;
    throw std::runtime_error("output ended before the line came");
  }
  orvak::Json answer(const orvak::Json& id) {
    return until([&](const orvak::Json& l) { return l.contains("id") && l["id"] == id; });
  }
  orvak::Json event(const std::string& name) {
    return until([&](const orvak::Json& l) { return l.value("event", "") == name; });
  }

  int wait() {
    if (!status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<orvak::Json> lines_;
  std::optional<int> status_;
};

class HeadlessProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"home", "runtime", "store"}) {
      fs::create_directories(dir_.path() / sub);
      fs::permissions(dir_.path() / sub, fs::perms::owner_all);
    }
    env_ = {"HOME=" + (dir_.path() / "home").string(),
            "XDG_DATA_HOME=" + (dir_.path() / "home" / "data").string(),
            "XDG_CACHE_HOME=" + (dir_.path() / "home" / "cache").string(),
            "XDG_CONFIG_HOME=" + (dir_.path() / "home" / "config").string(),
            "LANG=C.UTF-8",
            "ORVAK_DAEMON_STATE_DIR=" + (dir_.path() / "runtime").string(),
            "ORVAK_CONFIG_DIR=" + (dir_.path() / "store").string()};
    runtime_ = std::make_unique<Child>(
        std::vector<std::string>{TOLVI_RUNTIME_BINARY, "--demo", "--quiet"}, env_);
    fs::path socket = dir_.path() / "runtime" / "daemon.sock";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(socket)) << "the stand-in runtime did not start";
  }
  void TearDown() override {
    if (runtime_) {
      ::kill(runtime_->pid(), SIGTERM);
      runtime_->wait();
    }
  }
  std::unique_ptr<Child> start_tolvi() {
    auto child =
        std::make_unique<Child>(std::vector<std::string>{TOLVI_BINARY, "--headless"}, env_);
    child->event("ready");
    return child;
  }

  TempDir dir_;
  std::vector<std::string> env_;
  std::unique_ptr<Child> runtime_;
};

TEST_F(HeadlessProtocol, CallsAnswersActionsAndEvents) {
  auto tolvi = start_tolvi();
  auto request = [](orvak::Json r) { return orvak::Json{{"request", std::move(r)}}; };

  tolvi->send({{"id", "a"}, {"command", "desktop"}, {"args", request({{"op", "begin_login"}})}});
  orvak::Json login = tolvi->answer("a");
  ASSERT_TRUE(login.contains("ok")) << login;
  EXPECT_TRUE(login["ok"]["code"].is_string()) << login;

  tolvi->send({{"id", 2}, {"command", "desktop"}, {"args", request({{"op", "session"}})}});
  EXPECT_EQ(tolvi->answer(2),
            (orvak::Json{
                {"id", 2},
                {"ok", {{"revision", nullptr}, {"signing_out", false}, {"version", "0.2.67"}}}}));

  tolvi->send({{"id", 3}, {"command", "desktop"}, {"args", request({{"op", "sync"}})}});
  EXPECT_EQ(tolvi->answer(3)["error"], (orvak::Json{{"code", "session_changed"}, {"status", 401}}));

  tolvi->send({{"id", 4}, {"command", "desktop"}, {"args", request({{"op", "bogus"}})}});
  EXPECT_TRUE(tolvi->answer(4)["rejected"].is_string());
  tolvi->send({{"id", 5}, {"command", "plugin:window|title"}, {"args", orvak::Json::object()}});
  EXPECT_TRUE(tolvi->answer(5)["rejected"].is_string());

  tolvi->send({{"action", "close"}});
  EXPECT_EQ(tolvi->event("window")["visible"], false);
  tolvi->send({{"action", "launch"}});  // nothing was confirmed yet: a fresh page
  EXPECT_EQ(tolvi->event("navigated")["url"], "tolvi://localhost/?tolvi_document=1");
  tolvi->send({{"id", 6},
               {"command", "desktop"},
               {"args", request({{"op", "shell_ready"}, {"document", "1"}})}});
  EXPECT_EQ(tolvi->answer(6)["ok"], nullptr);
  EXPECT_EQ(tolvi->event("window")["visible"], true);

  tolvi->send(orvak::Json::array());
  tolvi->event("input_error");

  tolvi->close_input();
  EXPECT_EQ(tolvi->event("exit")["status"], 0);
  EXPECT_FALSE(tolvi->next());
  EXPECT_EQ(tolvi->wait(), 0);
}

// Input comes in whatever pieces the pipe delivers: a line split between writes, two in
// one, and a last one without its line feed are each one call; the end of input waits
// for their answers.
TEST_F(HeadlessProtocol, LinesArriveInAnyPieces) {
  auto tolvi = start_tolvi();
  auto call = [](int id) {
    return orvak::write_json(
        {{"id", id}, {"command", "desktop"}, {"args", {{"request", {{"op", "session"}}}}}});
  };
  const std::string first = call(1);
  // Written together: the half line is read with the whole one before it.
  tolvi->send_bytes(orvak::write_json({{"action", "state"}}) + "\n" + first.substr(0, 10));
  tolvi->event("state");
  tolvi->send_bytes(first.substr(10) + "\n");
  tolvi->send_bytes(call(2) + "\n" + call(3) + "\n" + call(4));
  tolvi->close_input();
  std::vector<orvak::Json> answers;
  while (auto line = tolvi->next()) {
    if (line->contains("id")) answers.push_back((*line)["id"]);
    if (line->value("event", "") == "input_error") ADD_FAILURE() << *line;
    if (line->value("event", "") == "exit") {
      EXPECT_EQ((*line)["status"], 0);
      break;
    }
  }
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<orvak::Json>{1, 2, 3, 4}));
  EXPECT_EQ(tolvi->wait(), 0);
}

TEST_F(HeadlessProtocol, QuitFromTheTrayMenuEndsWithZero) {
  auto tolvi = start_tolvi();
  tolvi->send({{"action", "tray_menu"}, {"item", "quit"}});
  EXPECT_EQ(tolvi->event("exit")["status"], 0);
  EXPECT_EQ(tolvi->wait(), 0);
}

TEST_F(HeadlessProtocol, OpeningTheBrowserNeitherWaitsForItNorWritesToOutput) {
  // A stand-in handler that, like xdg-open without a recognised desktop, keeps the browser
  // in the foreground and talks on standard output, which here carries the protocol.
  fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::path handler = bin / "xdg-open";
  {
    std::ofstream script(handler);
    script << "#!/bin/sh\n"
              "echo 'browser noise'\n"
              "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0.started\"\n"
              "while [ ! -e \"$0.release\" ]; do sleep 0.05; done\n";
  }
  fs::permissions(handler, fs::perms::owner_all);
  env_.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  auto tolvi = start_tolvi();
  auto request = [](orvak::Json r) { return orvak::Json{{"request", std::move(r)}}; };

  tolvi->send({{"id", 1}, {"command", "desktop"}, {"args", request({{"op", "begin_login"}})}});
  ASSERT_TRUE(tolvi->answer(1).contains("ok"));
  tolvi->send({{"id", 2}, {"command", "desktop"}, {"args", request({{"op", "open_login"}})}});
  EXPECT_EQ(tolvi->answer(2), (orvak::Json{{"id", 2}, {"ok", nullptr}}));

  fs::path started = handler.string() + ".started";
  for (int i = 0; i < 6000 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(started));
  pid_t browser = 0;
  std::ifstream(started) >> browser;

  // Quit while the browser still runs: the program ends at once, every line it wrote was
  // protocol (a stray line fails next()), and nothing else holds its output open.
  tolvi->send({{"action", "tray_menu"}, {"item", "quit"}});
  EXPECT_EQ(tolvi->event("exit")["status"], 0);
  EXPECT_FALSE(tolvi->next());
  EXPECT_EQ(tolvi->wait(), 0);
  EXPECT_EQ(::kill(browser, 0), 0);
  std::ofstream(handler.string() + ".release").put('\n');
}

}  // namespace
}  // namespace tolvi::testing
