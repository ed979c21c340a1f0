// The approval page serves only the account that runs the runtime: another account on the
// machine is refused as it connects, and nothing it does changes the owner's sign-in.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefusal =
    "403 Forbidden: this sign-in page serves only the account that runs it.";

std::string host_of(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A copy of a helper program that another account may run, wherever the build tree and
// TMPDIR are: /tmp is open to every account.
class HelperProgram {
 public:
  explicit HelperProgram(const fs::path& built) {
    char pattern[] = "/tmp/orvak-page-helper.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    ::chmod(pattern, 0711);
    path_ = dir_ / built.filename();
    fs::copy_file(built, path_);
    ::chmod(path_.c_str(), 0755);
  }
  ~HelperProgram() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  HelperProgram(const HelperProgram&) = delete;
  HelperProgram& operator=(const HelperProgram&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_;
  fs::path path_;
};

// One run of the visitor, as this account or as nobody (65534), and its answer lines.
class VisitorRun {
 public:
  VisitorRun(const HelperProgram& program, bool other_account,
             const std::vector<std::string>& program_args) {
    std::vector<std::string> args;
    if (other_account) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    args.push_back(program.path().string());
    for (const auto& a : program_args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start the page visitor");
  }
  ~VisitorRun() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VisitorRun(const VisitorRun&) = delete;
  VisitorRun& operator=(const VisitorRun&) = delete;

  // Waits for the first answer: the visits are under way.
  bool under_way() {
    while (text_.find('\n') == std::string::npos) {
      if (!read_more()) return false;
    }
    return true;
  }

  // Waits for the end of the run; its answer lines.
  std::vector<std::string> finish() {
    while (read_more()) {
    }
    int status = 0;
    if (late_) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    std::istringstream split(text_);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    return lines;
  }

 private:
  bool read_more() {
    pollfd ready{out_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
      ADD_FAILURE() << "the page visitor did not finish in time";
      late_ = true;
      return false;
    }
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof(chunk));
    if (n <= 0) return false;
    text_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool late_ = false;
  std::string text_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::minutes(2);
};

// Every answer the other account got was the refusal.
void expect_refused(const std::vector<std::string>& lines, int visits) {
  ASSERT_EQ(lines.size(), 2u * visits);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i], std::string(i % 2 == 0 ? "GET " : "POST ") + kRefusal);
  }
}

// The owner's browser on the page: a form loaded now, posted later.
struct OwnerForm {
  static OwnerForm load(std::uint16_t port) {
    OwnerForm form{port, "", ""};
    auto page = RawConnection::tcp_loopback(port);
    page.send(build_request("GET", "/activate", {{"Host", host_of(port)}}, ""));
    auto answer = page.read_response();
    EXPECT_TRUE(answer && answer->status == 200);
    if (!answer) return form;
    std::smatch match;
    std::regex_search(answer->body, match, std::regex("name=\"form_token\" value=\"([^\"]+)\""));
    form.token = match[1];
    form.cookie = answer->header("set-cookie").value_or("");
    form.cookie = form.cookie.substr(0, form.cookie.find(';'));
    return form;
  }

  HttpResponse post(const std::string& user_code) const {
    std::string host = host_of(port);
    auto connection = RawConnection::tcp_loopback(port);
    connection.send(
        build_request("POST", "/activate",
                      {{"Host", host},
                       {"Origin", "http://" + host},
                       {"Cookie", cookie},
                       {"Content-Type", "application/x-www-form-urlencoded"}},
                      "form_token=" + token + "&user_code=" + user_code + "&decision=approve"));
    auto answer = connection.read_response();
    EXPECT_TRUE(answer);
    return answer.value_or(HttpResponse{});
  }

  std::uint16_t port;
  std::string token;
  std::string cookie;
};

TEST(RuntimePageAccounts, AnotherAccountIsRefusedAndNeverChangesTheOwnersSignIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::uint16_t port = runtime.approval_port();
  auto grant = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object()).json();
  std::string code = grant["user_code"];
  // The sign-in as the program polls it, no faster than it is told.
  auto poll = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500) * grant["interval"].get<int>());
    return call(runtime.socket_path(), "POST", "/v1/auth/device/token",
                Json{{"device_code", grant["device_code"]}});
  };
  // Loaded before the other account starts, posted after it is done.
  OwnerForm form = OwnerForm::load(port);

  HelperProgram visitor(PAGE_VISITOR);
  auto visit = [&](bool other_account, int visits) {
    return VisitorRun(visitor, other_account, {std::to_string(port), std::to_string(visits), code});
  };
  // The same visit as this account is served: the refusals below are for the account.
  EXPECT_EQ(VisitorRun(visitor, false, {std::to_string(port), "1", "AAAA-AAAA"}).finish(),
            (std::vector<std::string>{"GET 200 <!doctype html>", "POST 400 <!doctype html>"}));

  // More page loads than the form tokens kept and more codes than any limit allows, from
  // many addresses, the right code among them.
  const int visits = 1200;
  expect_refused(visit(true, visits).finish(), visits);
  EXPECT_EQ(poll().error_code(), "authorization_pending");

  // While the other account goes on, the owner mistypes a few times, within the limit, then
  // approves with the form loaded before all of that.
  VisitorRun flood = visit(true, 3 * visits);
  ASSERT_TRUE(flood.under_way());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OwnerForm::load(port).post("AAAA-AAAA").status, 400);
  }
  auto approved = form.post(code);
  EXPECT_EQ(approved.status, 200);
  EXPECT_NE(approved.body.find("You're signed in"), std::string::npos) << approved.body;
  expect_refused(flood.finish(), 3 * visits);
  auto token = poll();
  EXPECT_EQ(token.status, 200) << token.error_code();
}

// Traffic of every shape from several processes of another account, all along while the
// owner signs in three times and the owner's program calls the private socket.
TEST(RuntimePageAccounts, NoFloodOfAnotherAccountHoldsUpTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  HelperProgram flood(PAGE_FLOOD);
  std::vector<std::unique_ptr<VisitorRun>> floods;
  for (int i = 0; i < 4; ++i) {
    floods.push_back(std::make_unique<VisitorRun>(
        flood, true, std::vector<std::string>{std::to_string(runtime.approval_port())}));
  }
  for (auto& f : floods) ASSERT_TRUE(f->under_way());

  std::atomic<bool> signed_in{false};
  std::atomic<long> slowest_call_ms{0};
  std::atomic<int> calls{0};
  std::thread program([&] {
    while (!signed_in) {
      auto started = std::chrono::steady_clock::now();
      auto info = call(runtime.socket_path(), "GET", "/local/v1/info");
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      EXPECT_EQ(info.status, 200);
      slowest_call_ms = std::max(slowest_call_ms.load(), static_cast<long>(took.count()));
      ++calls;
    }
  });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto started = std::chrono::steady_clock::now();
    try {
      EXPECT_FALSE(sign_in(runtime).empty());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    // Seconds, not the milliseconds it takes, so that a loaded machine does not fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  signed_in = true;
  program.join();
  EXPECT_GT(calls.load(), 0);
  // The other account's processes keep the cores busy and a call waits its turn for one, as
  // behind processes that only spin: tens of milliseconds on two cores. The bound is for a
  // call held up by the page itself (a shared thread or lock), which waits out its work.
  EXPECT_LT(slowest_call_ms.load(), 2000);
  std::cout << "slowest call on the private socket: " << slowest_call_ms << " ms of " << calls
            << "\n";
}

}  // namespace
}  // namespace orvak::runtime::test
