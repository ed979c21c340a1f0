/*
 * Runs a shell driven by JSON lines: input reaches handle_line, which passes actions and calls to
 * the handlers, and results leave through emit. run() takes tasks one at a time from a queue that
 * other threads fill through post(); with an input descriptor set, the same loop also polls it
 * whenever the queue is empty. Loop state is shared under queue_mutex_, output under sink_mutex_
 * and the tray flag under tray_mutex_, while window, tray and handlers stay on the thread in
 * run(). read_input() has to come before run(), and create_window() needs the navigation handler
 * that run() installs.
 */
#include "platform/headless_shell.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace tolvi::platform {

// A simulated window: two flags and a URL. Its questions and commands first use up a planned
// failure, but current_url(), state() and load() do not, so a planned "url" failure leaves state
// reports and the page URL of calls intact.
class HeadlessShell::HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, const WindowConfig& config)
      : shell_(shell), label_(config.label), visible_(config.visible) {}

  const std::string& label() const override { return label_; }

  std::optional<bool> is_visible() override {
    if (shell_.failing("is_visible")) return std::nullopt;
    return visible_;
  }
  std::optional<bool> is_minimized() override {
    if (shell_.failing("is_minimized")) return std::nullopt;
    return minimized_;
  }
  bool unminimize() override {
    if (shell_.failing("unminimize")) return false;
    // A window already in the wanted state reports success and emits nothing; show, hide and
    // minimize follow the same rule.
    if (minimized_) set_state(visible_, false);
    return true;
  }
  bool show() override {
    if (shell_.failing("show")) return false;
    if (!visible_) set_state(true, minimized_);
    return true;
  }
  bool hide() override {
    if (shell_.failing("hide")) return false;
    if (visible_) set_state(false, minimized_);
    return true;
  }
  bool focus() override {
    if (shell_.failing("focus")) return false;
    shell_.emit({{"event", "focus"}});
    return true;
  }
  std::optional<std::string> url() override {
    if (shell_.failing("url")) return std::nullopt;
    return url_;
  }
  bool navigate(const std::string& url) override {
    if (shell_.failing("navigate")) return false;
    // As in a web view, the load (and the filter's decision) comes after the call.
    return shell_.post([this, url] { load(url); });
  }

  bool minimize() override {
    if (shell_.failing("minimize")) return false;
    if (!minimized_) set_state(visible_, true);
    return true;
  }
  // A navigation asked by the page or the program, through the filter.
  void load(const std::string& url) {
    // Without a navigation handler every load is refused. A refusal leaves url_ at the last
    // accepted address, which is empty if there was none.
    if (!shell_.handlers_.navigation || !shell_.handlers_.navigation(url)) {
      shell_.emit({{"event", "navigation_refused"}, {"url", url}});
      return;
    }
    url_ = url;
    shell_.emit({{"event", "navigated"}, {"url", url}});
  }
  const std::string& current_url() const { return url_; }
  orvak::Json state() const {
    return {{"label", label_}, {"visible", visible_}, {"minimized", minimized_}, {"url", url_}};
  }

 private:
  // Reports both flags even when one changed, so a reader needs only the latest event. Callers
  // check for a change first.
  void set_state(bool visible, bool minimized) {
    visible_ = visible;
    minimized_ = minimized;
    shell_.emit({{"event", "window"}, {"visible", visible_}, {"minimized", minimized_}});
  }

  HeadlessShell& shell_;
  std::string label_;
  bool visible_ = false;
  bool minimized_ = false;
  std::string url_;
};

HeadlessShell::HeadlessShell(Sink sink) : sink_(std::move(sink)) {}

HeadlessShell::~HeadlessShell() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HeadlessShell::emit(const orvak::Json& line) {
  std::string text = orvak::write_json(line);
  // The text is written before locking, so a large answer does not hold up other threads while it
  // is serialised. The sink runs under the lock and must not cause another emit, which would
  // deadlock.
  std::lock_guard lock(sink_mutex_);
  sink_(text);
}

int HeadlessShell::run(Handlers handlers) {
  // Stored before setup runs, because a window created during setup asks the navigation handler at
  // once.
  handlers_ = std::move(handlers);
  if (handlers_.setup && !handlers_.setup()) {
    emit({{"event", "setup_failed"}});
    std::lock_guard lock(queue_mutex_);
    // From here post() returns false, so no task is queued for a loop that will never start.
    running_ = false;
    return kSetupFailure;
  }
  emit({{"event", "ready"}});
  for (std::function<void()> task; next_task(task);) {
    task();
    // Releases what the task captured now; otherwise it would stay alive while next_task waits for
    // the next one.
    task = nullptr;
  }
  int status;
  {
    std::lock_guard lock(queue_mutex_);
    status = exit_status_;
    // Tasks still queued at exit are dropped without running.
    queue_.clear();
  }
  emit({{"event", "exit"}, {"status", status}});
  return status;
}

bool HeadlessShell::next_task(std::function<void()>& task) {
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      if (input_fd_ < 0) queue_changed_.wait(lock, [&] { return !running_ || !queue_.empty(); });
      // Checked before the queue, so an exit takes effect ahead of tasks already waiting.
      if (!running_) return false;
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        return true;
      }
      // Set under the same lock that found the queue empty. A post therefore either was seen above
      // or finds the flag set and writes to wake_fd_, which makes poll() return even if it had not
      // begun yet.
      polling_ = true;
    }
    // Lines are read here rather than on a thread of their own: one hand-off less for
    // every call.
    std::array<pollfd, 2> fds{pollfd{input_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds.data(), fds.size(), -1);
    {
      std::lock_guard lock(queue_mutex_);
      polling_ = false;
    }
    if (ready < 0 && errno != EINTR) {
      // Input can no longer be waited for: as at its end.
      input_fd_ = -1;
      end_of_input();
      continue;
    }
    if (fds[1].revents != 0) {
      // Reading resets the eventfd counter, so three wakes are cleared by one read. Left unread,
      // it would make every later poll() return at once.
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read is
    // what discovers the end.
    if (fds[0].revents != 0) take_input();
  }
}

void HeadlessShell::take_input() {
  char buffer[65536];
  ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // Its end (or an input that fails): a last line without its line feed still counts.
    input_fd_ = -1;
    if (!partial_line_.empty()) handle_line(std::exchange(partial_line_, {}));
    end_of_input();
    return;
  }
  partial_line_.append(buffer, static_cast<std::size_t>(n));
  // With "ab" kept from before and "c\nd" just read, the text is "abc\nd": "abc" is handled, start
  // becomes 4, and "d" stays for the next read.
  std::size_t start = 0;
  for (std::size_t end; (end = partial_line_.find('\n', start)) != std::string::npos;
       start = end + 1)
    handle_line(partial_line_.substr(start, end - start));
  partial_line_.erase(0, start);
}

bool HeadlessShell::read_input(int fd) {
  // Made before input_fd_ is set, since a loop that polls can be woken only through it. On failure
  // input_fd_ stays -1 and the loop waits on the condition variable.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  std::lock_guard lock(queue_mutex_);
  input_fd_ = fd;
  return true;
}

// Call with queue_mutex_ held: polling_ tells which of the two waits the loop is in, and must not
// change in between.
void HeadlessShell::wake() {
  if (polling_) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  } else {
    queue_changed_.notify_one();
  }
}

Window* HeadlessShell::window(std::string_view label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

bool HeadlessShell::create_window(const WindowConfig& config) {
  if (window_) return false;
  // Assigned before the load, so that a navigation handler looking the window up finds it. A
  // refused first URL still leaves the window created.
  window_ = std::make_unique<HeadlessWindow>(*this, config);
  if (config.visible) emit({{"event", "window"}, {"visible", true}, {"minimized", false}});
  window_->load(config.url);
  return true;
}

bool HeadlessShell::create_tray(const TrayConfig& config) {
  tray_ = config;
  // tray_ belongs to the main thread; has_tray_ repeats its presence for set_tray_title(), which
  // other threads may call.
  std::lock_guard lock(tray_mutex_);
  has_tray_ = true;
  return true;
}

bool HeadlessShell::tray_shown() {
  return tray_.has_value() && tray_host_;
}

bool HeadlessShell::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (!running_) return false;
  queue_.push_back(std::move(task));
  wake();
  return true;
}

bool HeadlessShell::set_tray_title(std::optional<std::string> title) {
  std::lock_guard lock(tray_mutex_);
  if (!has_tray_) return false;
  // Emitted under the lock so that titles come out in the order they were set.
  emit({{"event", "tray"}, {"title", title ? orvak::Json(*title) : orvak::Json(nullptr)}});
  return true;
}

void HeadlessShell::exit(int status) {
  std::lock_guard lock(queue_mutex_);
  // The first exit decides the status: exit(3) followed by exit(0) ends with 3.
  if (!running_) return;
  running_ = false;
  exit_status_ = status;
  wake();
}

void HeadlessShell::feed(std::string line) {
  post([this, line = std::move(line)] { handle_line(line); });
}

void HeadlessShell::end_of_input() {
  // Queued rather than done at once, so that lines fed earlier are handled, and their calls
  // counted, before idleness is judged.
  post([this] {
    bool idle;
    {
      std::lock_guard lock(queue_mutex_);
      input_ended_ = true;
      idle = open_calls_ == 0;
    }
    // Called after the lock is released, because exit() takes queue_mutex_ itself.
    if (idle) exit(0);
  });
}

void HeadlessShell::fail_next(const std::string& operation, int times) {
  // Counts add up across requests. Going through the queue keeps failures_ on the main thread and
  // in order with fed lines.
  post([this, operation, times] { failures_[operation] += times; });
}

// With two failures planned, two calls return true, leaving 0, and the third returns false.
bool HeadlessShell::failing(const std::string& operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end() || found->second <= 0) return false;
  --found->second;
  return true;
}

void HeadlessShell::handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = orvak::read_json(line);
  if (!parsed || !parsed->is_object()) {
    emit({{"event", "input_error"}, {"message", "each line must be one JSON object"}});
    return;
  }
  const orvak::Json& input = *parsed;
  // A line holding both members is treated as an action, and its id is ignored.
  if (input.contains("action")) {
    handle_action(input);
  } else if (input.contains("id")) {
    handle_call(input);
  } else {
    emit({{"event", "input_error"}, {"message", "a line needs \"id\" or \"action\""}});
  }
}

void HeadlessShell::handle_call(const orvak::Json& input) {
  orvak::Json id = input["id"];
  auto command = input.find("command");
  if (command == input.end() || !command->is_string()) {
    emit({{"id", id}, {"rejected", "a call needs a \"command\" text"}});
    return;
  }
  auto args = input.find("args");
  {
    std::lock_guard lock(queue_mutex_);
    // Counted before the handler runs, since it may answer immediately. A call that is never
    // answered keeps the count above zero, so the end of input alone will not stop the loop.
    ++open_calls_;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Invocation invocation{
      command->get<std::string>(), args == input.end() ? orvak::Json::object() : *args,
      window_ ? window_->label() : std::string(), window_ ? window_->current_url() : std::string(),
      [this, id, answered](Reply reply) {
        // Copies of the responder share this flag, so a second answer is neither sent nor counted,
        // whichever thread it comes from.
        if (answered->exchange(true)) return;
        orvak::Json line = std::move(reply).envelope();
        line["id"] = id;
        emit(line);
        // Comes after the emit, so that the last answer is written before the exit it may trigger.
        call_finished();
      }};
  if (handlers_.command) {
    handlers_.command(std::move(invocation));
  } else {
    invocation.respond(Reply::rejected("no command handler"));
  }
}

void HeadlessShell::call_finished() {
  bool done;
  {
    std::lock_guard lock(queue_mutex_);
    if (open_calls_ > 0) --open_calls_;
    // If input ends with two calls open, the first answer leaves 1 and nothing happens; the second
    // leaves 0 and exits.
    done = input_ended_ && open_calls_ == 0;
  }
  if (done) exit(0);
}

void HeadlessShell::handle_action(const orvak::Json& input) {
  const orvak::Json& action = input["action"];
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto found = input.find(name);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto unknown = [&] {
    emit({{"event", "input_error"}, {"message", "unknown action " + orvak::write_json(input)}});
  };
  if (!action.is_string()) return unknown();
  const std::string name = action.get<std::string>();
  if (name == "tray_click") {
    // A well-formed action with no tray, window or handler to receive it is ignored silently; only
    // malformed or unknown ones report an error.
    if (tray_ && handlers_.tray_activated) handlers_.tray_activated();
  } else if (name == "tray_menu") {
    auto item = text("item");
    if (!item) return unknown();
    if (tray_ && handlers_.menu) handlers_.menu(*item);
  } else if (name == "accelerator") {
    auto keys = text("keys");
    if (!keys) return unknown();
    if (!tray_ || !handlers_.menu) return;
    for (const MenuItem& item : tray_->menu) {
      // Matching is by exact text and the first match wins. Items without an accelerator are
      // skipped, so empty keys trigger nothing.
      if (!item.accelerator.empty() && item.accelerator == *keys) {
        handlers_.menu(item.id);
        break;
      }
    }
  } else if (name == "close") {
    if (window_ && handlers_.close_requested) handlers_.close_requested(*window_);
  } else if (name == "minimize") {
    if (window_) (void)window_->minimize();
  } else if (name == "page_lost") {
    if (window_ && handlers_.page_lost) handlers_.page_lost();
  } else if (name == "tray_host") {
    auto present = input.find("present");
    if (present == input.end() || !present->is_boolean()) return unknown();
    tray_host_ = present->get<bool>();
  } else if (name == "launch") {
    if (handlers_.reopen) handlers_.reopen();
  } else if (name == "page_navigate") {
    auto url = text("url");
    if (!url) return unknown();
    page_navigation(*url);
  } else if (name == "state") {
    orvak::Json state = {{"event", "state"}};
    state["window"] = window_ ? window_->state() : orvak::Json(nullptr);
    emit(state);
  } else {
    unknown();
  }
}

void HeadlessShell::page_navigation(const std::string& url) {
  // Loads directly, unlike navigate(), so the outcome is emitted before the next line is handled.
  if (window_) window_->load(url);
}

}  // namespace tolvi::platform
