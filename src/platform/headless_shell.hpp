#pragma once
// The shell without a window system: the page's native calls and a person's actions
// arrive as JSON lines, answers and what a person would see leave as JSON lines. The
// line forms are listed in the README's developer section.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace tolvi::platform {

class HeadlessShell final : public Shell {
 public:
  // Receives every output line, without its line feed, from any thread (serialised).
  using Sink = std::function<void(const std::string& line)>;
  explicit HeadlessShell(Sink sink);
  ~HeadlessShell() override;

  int run(Handlers handlers) override;
  Window* window(std::string_view label) override;
  bool create_window(const WindowConfig& config) override;
  bool create_tray(const TrayConfig& config) override;
  bool tray_shown() override;
  bool post(std::function<void()> task) override;
  bool set_tray_title(std::optional<std::string> title) override;
  void exit(int status) override;

  // One input line, from any thread; handled on the main thread in arrival order.
  void feed(std::string line);
  // No more input: exits with 0 once every call taken so far has been answered.
  void end_of_input();
  // Before run(): the main loop itself reads lines from fd while it waits for work, and
  // ends input at its end. False when it cannot (then feed the lines from elsewhere).
  bool read_input(int fd);

  // For tests: the next `times` calls of a window operation ("is_visible",
  // "is_minimized", "minimize", "unminimize", "show", "hide", "focus", "url", "navigate")
  // fail.
  void fail_next(const std::string& operation, int times = 1);

 private:
  class HeadlessWindow;
  friend class HeadlessWindow;

  void emit(const orvak::Json& line);
  void handle_line(const std::string& line);
  void handle_action(const orvak::Json& input);
  void handle_call(const orvak::Json& input);
  // From any thread, once per answered call.
  void call_finished();
  // Consumes one planned failure of the operation.
  bool failing(const std::string& operation);
  void page_navigation(const std::string& url);

  Sink sink_;
  std::mutex sink_mutex_;

  // Waits for work, or for input or a post while reading input; false once stopped.
  bool next_task(std::function<void()>& task);
  // Reads what the input holds and handles each whole line.
  void take_input();
  void wake();

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  bool running_ = true;
  // While reading input the loop waits in poll() and a post wakes it through wake_fd_.
  int input_fd_ = -1;
  int wake_fd_ = -1;
  bool polling_ = false;
  std::string partial_line_;
  int exit_status_ = 0;
  // Answers come from any thread: counted here rather than on the main thread, so that
  // an answer needs no trip through the main loop.
  bool input_ended_ = false;
  std::size_t open_calls_ = 0;

  // Main thread only.
  Handlers handlers_;
  std::unique_ptr<HeadlessWindow> window_;
  std::optional<TrayConfig> tray_;
  // A tray host shows the item (the action "tray_host" changes it).
  bool tray_host_ = true;
  std::map<std::string, int> failures_;

  std::mutex tray_mutex_;
  bool has_tray_ = false;
};

}  // namespace tolvi::platform
