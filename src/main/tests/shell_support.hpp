#pragma once
// The whole shell on the headless backend, in this process: a Desktop over a scripted
// runtime and a private session store, the wiring of the program, and the main loop on a
// thread of its own. Tests drive it with the protocol's lines and watch what comes out.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/tests/desktop_support.hpp"
#include "main/app.hpp"
#include "main/assets.hpp"
#include "main/context.hpp"
#include "main/poller.hpp"
#include "main/wiring.hpp"
#include "platform/headless_shell.hpp"

namespace tolvi::testing {

// The program's configuration file, as it is compiled into the program.
inline std::string built_in_config() {
  std::ifstream in(TOLVI_CONFIG_FILE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " TOLVI_CONFIG_FILE);
  return text.str();
}

// The flows here never serve a page; assets_test covers the table.
inline const std::string kTestIcon(32 * 32 * 4, '\0');

inline shell::BuiltinContext test_context() {
  static const shell::Asset kTable[] = {{"/index.html", "text/html", "", 0}};
  auto built = shell::build_context(kTable, built_in_config(), "png", kTestIcon);
  if (!built) throw std::runtime_error(built.error());
  return std::move(built).value();
}

class ShellRig {
 public:
  explicit ShellRig(DesktopRig::Options options = {})
      : desktop(options),
        shell_([this](const std::string& line) { record(line); }),
        workers_(2),
        context_(test_context()),
        app(shell_, *desktop.desktop, context_, workers_.get_executor()) {
    // No poller: tests run its checks one at a time.
    handlers_ = shell::make_handlers(app, std::nullopt);
    loop_ = std::thread([this] { status_ = shell_.run(handlers_); });
    wait_for([](const orvak::Json& line) { return line.value("event", "") == "ready"; });
    settle();
  }

  ~ShellRig() {
    shell_.exit(0);
    loop_.join();
    workers_.stop();
    workers_.join();
  }

  platform::HeadlessShell& shell() { return shell_; }
  int status() const { return status_; }

  // Runs the job on the main thread and returns its result.
  template <class Job>
  auto on_main(Job job) -> decltype(job()) {
    using T = decltype(job());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    bool posted = shell_.post([promise, job]() mutable {
      if constexpr (std::is_void_v<T>) {
        job();
        promise->set_value();
      } else {
        promise->set_value(job());
      }
    });
    if (!posted) throw std::runtime_error("the main loop has ended");
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("the main loop did not run the job");
    return future.get();
  }

  shell::ReopenGate gate() {
    std::lock_guard lock(app.gate_mutex);
    return app.gate;
  }
  void set_gate(const shell::ReopenGate& gate) {
    std::lock_guard lock(app.gate_mutex);
    app.gate = gate;
  }

  // Waits until everything queued on the main thread so far has run.
  void settle() {
    on_main([] {});
  }

  void feed(const orvak::Json& line) { shell_.feed(orvak::write_json(line)); }
  void act(const std::string& action, orvak::Json extra = orvak::Json::object()) {
    extra["action"] = action;
    feed(extra);
    // Twice: an action may post work of its own (a navigation, say).
    settle();
    settle();
  }

  // Sends a `desktop` call and waits for its answer line.
  orvak::Json call(const orvak::Json& args, const std::string& command = "desktop") {
    int id = ++next_id_;
    feed({{"id", id}, {"command", command}, {"args", args}});
    return wait_for(
        [id](const orvak::Json& line) { return line.contains("id") && line["id"] == id; });
  }
  orvak::Json request(const orvak::Json& request) { return call({{"request", request}}); }

  // The first line since the start that matches, waiting for it if needed.
  orvak::Json wait_for(const std::function<bool(const orvak::Json&)>& match) {
    std::unique_lock lock(mutex_);
    std::optional<orvak::Json> found;
    bool ok = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& line : lines_) {
        if (match(line)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    if (!ok) throw std::runtime_error("no such line came out");
    return *found;
  }

  // Lines from now on only.
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<orvak::Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<orvak::Json> events(const std::string& name) {
    std::vector<orvak::Json> out;
    for (const auto& line : lines())
      if (line.value("event", "") == name) out.push_back(line);
    return out;
  }

  orvak::Json window_state() {
    std::size_t seen = events("state").size();
    feed({{"action", "state"}});
    std::unique_lock lock(mutex_);
    std::optional<orvak::Json> found;
    bool ok = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t count = 0;
      for (const auto& line : lines_) {
        if (line.value("event", "") == "state" && ++count > seen) {
          found = line;
          return true;
        }
      }
      return false;
    });
    if (!ok) throw std::runtime_error("no state came out");
    return (*found)["window"];
  }

  // Runs one hidden-window check on the workers; its result.
  bool check_hidden_window() {
    auto future =
        boost::asio::co_spawn(workers_, shell::check_hidden_window(app), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      throw std::runtime_error("the check did not end");
    return future.get();
  }
  std::future<bool> start_check() {
    return boost::asio::co_spawn(workers_, shell::check_hidden_window(app),
                                 boost::asio::use_future);
  }

  DesktopRig desktop;

 private:
  void record(const std::string& text) {
    auto parsed = orvak::read_json(text);
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(parsed ? *parsed : orvak::Json(text));
    }
    changed_.notify_all();
  }

  platform::HeadlessShell shell_;
  boost::asio::thread_pool workers_;
  shell::BuiltinContext context_;

 public:
  shell::App app;

 private:
  platform::Handlers handlers_;
  std::thread loop_;
  int status_ = -1;
  int next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<orvak::Json> lines_;
};

}  // namespace tolvi::testing
