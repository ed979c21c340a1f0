/*
 * Runs a program as a child with two pipes and exchanges JSON lines with it. The constructor
 * spawns it, send() writes one line to its input, and next_line() cuts its output into lines from
 * buffer_. desktop() and event() both read through next_line(), so each may meet a line the other
 * wants: desktop() puts event lines in events_, and event() looks there before it reads more.
 * finish() ends the child by closing its input, and the destructor kills a child that was not
 * finished.
 */
#include "headless.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvak::runtime::test {

using Clock = std::chrono::steady_clock;

Headless::Headless(const std::string& binary, const std::vector<std::string>& env) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting all four pipe ends. The dup2 copies on
  // descriptors 0 and 1 do not carry the flag, so they alone survive, and closing in_ later gives
  // the child its end of input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv_text{binary, "--headless"};
  // These pointers point into argv_text and env_text, so both vectors must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The binary is taken as a path and not looked up in PATH. Standard error has no file action, so
  // the child shares the test's.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (spawned != 0) throw std::runtime_error("cannot start tolvi");
}

Headless::~Headless() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  // finish() sets pid_ to -1 once the child is reaped, so no signal can reach a later process that
  // was given the same number.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Headless::send(const Json& line) {
  const std::string text = write_json(line) + "\n";
  // A line counts as sent only when one write takes all of it; a short write is an error, not
  // continued.
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write to tolvi");
}

Json Headless::desktop(const Json& request) {
  const Json id = next_id_++;
  send(Json{{"id", id}, {"command", "desktop"}, {"args", {{"request", request}}}});
  for (;;) {
    // The 60 seconds start again with each line, so they limit the silence between lines and not
    // the whole call.
    auto answer = next_line(std::chrono::seconds(60));
    if (!answer) throw std::runtime_error("no answer from tolvi");
    // Only the answer with this call's id ends the loop. A line that has neither that id nor an
    // event is dropped.
    if (answer->contains("id") && (*answer)["id"] == id) return *answer;
    if (answer->contains("event")) events_.push_back(std::move(*answer));
  }
}

std::optional<Json> Headless::event(const std::function<bool(const Json&)>& matches,
                                    std::chrono::milliseconds timeout) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (!matches(*it)) continue;
    Json found = std::move(*it);
    events_.erase(it);
    return found;
  }
  // One deadline covers the whole wait, so a stream of events that do not match cannot extend it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = next_line(left);
    if (!line) return std::nullopt;
    if (!line->contains("event")) continue;
    if (matches(*line)) return line;
    // Kept at the back, so later calls still see the events in the order they arrived.
    events_.push_back(std::move(*line));
  }
}

std::vector<std::string> headless_env(const RuntimeProcess& runtime) {
  std::vector<std::string> env = {"HOME=" + runtime.home().string(),
                                  "XDG_CONFIG_HOME=" + (runtime.home() / "config").string(),
                                  "XDG_DATA_HOME=" + (runtime.home() / "data").string(),
                                  "XDG_CACHE_HOME=" + (runtime.home() / "cache").string(),
                                  "ORVAK_DAEMON_STATE_DIR=" + runtime.state_dir().string(),
                                  "ORVAK_CONFIG_DIR=" + runtime.config_dir().string(),
                                  "LANG=C.UTF-8",
                                  "TZ=UTC"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

int Headless::finish() {
  ::close(in_);
  in_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<Json> Headless::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the time is checked, so a line already read is returned even
    // when no time is left. One read may bring several lines or part of one; the rest stays in
    // buffer_ for the next call.
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      auto parsed = read_json(std::string_view(buffer_).substr(0, nl));
      buffer_.erase(0, nl + 1);
      if (!parsed) throw std::runtime_error("tolvi wrote a line that is not JSON");
      return *parsed;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("tolvi ended its output");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace orvak::runtime::test
