#pragma once
// A Desktop wired to a scripted runtime on a private socket and a private session store
// in temporary directories, with a clock, a browser and randomness that the test holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/desktop.hpp"
#include "bridge/request.hpp"
#include "client/tests/client_support.hpp"
#include "client/tests/fake_runtime.hpp"
#include "orvak/sessions.hpp"

namespace tolvi::testing {

inline constexpr std::string_view kApiBase = "https://api.test";

// One request as the runtime received it.
struct Received {
  std::string method;
  std::string target;
  std::map<std::string, std::vector<std::string>> headers;  // lower-case names
  std::string body;

  // The single value of a header, or none (absent or repeated).
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
  }
  // True for a repeated header too, which tells it from an absent one when `header` returns none.
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  // The form that `ScriptedRuntime::count` compares with, such as `GET /v1/dm?limit=100`.
  std::string line() const { return method + " " + target; }
};

// Splits one raw request without validating it, so it relies on a well-formed request line and on
// header lines with a colon.
inline Received parse_received(const std::string& raw) {
  Received out;
  std::size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  // Without a blank line the whole text counts as head and the body is empty.
  out.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t space = first.find(' ');
  out.method = first.substr(0, space);
  // The target lies between the first and the last space. In `GET /v1/me HTTP/1.1` these are at 3
  // and 10, so 6 characters are taken from index 4: `/v1/me`.
  out.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  // `at` stands on the line break before a field, hence the `+ 2` to step over it. The head ends
  // without a line break, so the last field finds no `next`, runs to the end of the head and ends
  // the loop.
  std::size_t at = line_end;
  while (at != std::string::npos && at < head.size()) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string field =
        head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    // Splits at the first colon, so a value that contains colons itself, such as a host with a
    // port, stays whole.
    std::size_t colon = field.find(':');
    std::string name = field.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Appends instead of overwriting, so that a repeated header stays visible as two values.
    out.headers[name].push_back(value);
    at = next;
  }
  return out;
}

// What the scripted runtime answers to one request.
struct Answer {
  int status = 200;
  std::string body = "{}";
  std::string code;    // "x-orvak-error-code" for an error status
  // Looked at only for a 2xx status. The factories below leave it true; a test clears it to get a
  // success without the header.
  bool actor = true;   // "x-orvak-actor: human" on success
  // Takes precedence over the other fields, which are then ignored.
  bool stall = false;  // answer nothing until the client leaves

  static Answer with(int status, std::string body, std::string code = {}) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.code = std::move(code);
    return a;
  }
  static Answer json(const orvak::Json& value) { return with(200, orvak::write_json(value)); }
  static Answer text(std::string body) { return with(200, std::move(body)); }
  static Answer empty() { return with(204, ""); }
  static Answer error(int status, std::string code) { return with(status, "", std::move(code)); }
  static Answer silence() {
    Answer a;
    a.stall = true;
    return a;
  }
};

// A runtime that answers every request through one handler and keeps every request.
class ScriptedRuntime {
 public:
  using Handler = std::function<Answer(const Received&)>;

  ScriptedRuntime() {
    Script script;
    // The script captures `this`, so the object must stay at its address for as long as the fake
    // runtime may call it.
    script.answer = [this](const std::string& raw) { return reply(raw); };
    fake_.set_default(std::move(script));
  }

  const std::filesystem::path& state_dir() const { return fake_.state_dir(); }

  // Takes effect from the next request on. One that has already copied the old handler still
  // finishes with it.
  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<Received> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Adds 1 for each exact match of method and full target, query included.
    for (const auto& r : requests_) n += r.line() == line;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  // Logs the request before it is answered, so stalled and failed requests are counted too. The
  // handler is copied under the lock but run outside it: it may block on a `Gate` or call
  // `requests()` without deadlocking on the non-recursive mutex.
  Reply reply(const std::string& raw) {
    Received received = parse_received(raw);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(received);
      handler = handler_;
    }
    // Until a test sets a handler, requests are answered with 404 `not_found`.
    Answer answer = handler ? handler(received) : Answer::error(404, "not_found");
    if (answer.stall) return Reply::stall();
    Headers headers = marked();
    if (answer.status >= 200 && answer.status < 300) {
      if (answer.actor) headers.emplace_back("x-orvak-actor", "human");
    } else if (!answer.code.empty()) {
      headers.emplace_back("x-orvak-error-code", answer.code);
    }
    return Reply::send(raw_response(answer.status, headers, answer.body));
  }

  FakeRuntime fake_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Received> requests_;
};

// A monotonic clock that moves only when told.
class ManualClock {
 public:
  bridge::MonotonicClock function() {
    // Reads 1000 hours before the first `advance`, and 1000 hours and 5 seconds after an advance
    // of 5 seconds. The function refers to this object, which must outlive its users.
    return [this] { return bridge::Instant(std::chrono::nanoseconds(now_.load())) + kStart; };
  }
  // Callers must pass a non-negative duration, or the clock would run backwards.
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  static constexpr std::chrono::hours kStart{1000};
  std::atomic<std::int64_t> now_{0};
};

// A browser that records what it was asked to open.
class FakeBrowser {
 public:
  orvak::Launcher launcher() {
    return [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex_);
      // Recorded whatever status is returned, so a launch that reports failure shows up in
      // `opened()` as well.
      opened_.push_back(argv);
      return status_;
    };
  }
  void set_status(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  std::vector<std::vector<std::string>> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  int status_ = 0;
  std::vector<std::vector<std::string>> opened_;
};

// A one-shot gate: threads wait until it is opened.
class Gate {
 public:
  void open() {
    {
      // The flag changes under the lock, so a waiter can't miss the change between testing it and
      // going to sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Bounded, so that a broken implementation fails the test instead of hanging it.
  bool wait() {
    std::unique_lock lock(mutex_);
    // Returns true at once if the gate is already open, and false when 30 seconds pass without
    // that.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// 2100-01-01T00:00:00Z: a fixed expiry keeps a stored session's revision stable.
inline constexpr orvak::UtcTime kFarFuture{4'102'444'800, 0};

inline std::string human_token(std::string_view tail) {
  return "ohu1_" + std::string(tail);
}

// A Desktop over a scripted runtime and a private session store.
class DesktopRig {
 public:
  // Setters return the object itself so that calls can be chained. Hooks that are not set are
  // handed to the Desktop empty.
  struct Options {
    bool with_store = true;
    bool with_api_base = true;
    double timeout_scale = 1.0;
    bridge::CommitHook on_commit_accepted;
    bridge::RandomSource random;
    orvak::DirectorySync directory_sync;

    Options& without_store() {
      with_store = false;
      return *this;
    }
    Options& without_api_base() {
      with_api_base = false;
      return *this;
    }
    Options& scale_timeouts(double scale) {
      timeout_scale = scale;
      return *this;
    }
    Options& pause_commit(bridge::CommitHook hook) {
      on_commit_accepted = std::move(hook);
      return *this;
    }
    Options& randomness(bridge::RandomSource source) {
      random = std::move(source);
      return *this;
    }
    Options& sync_directories(orvak::DirectorySync sync) {
      directory_sync = std::move(sync);
      return *this;
    }
  };

  DesktopRig() : DesktopRig(Options{}) {}
  explicit DesktopRig(Options options) {
    store_dir_ = home_.path() / "store";
    std::shared_ptr<const orvak::Sessions> sessions;
    if (options.with_store) {
      auto store = std::make_shared<orvak::Sessions>(store_dir_);
      // Has to happen before the store is moved into `sessions`, which points to a const object.
      if (options.directory_sync) store->set_directory_sync(options.directory_sync);
      sessions = std::move(store);
    }
    std::optional<std::string> base;
    if (options.with_api_base) base = std::string(kApiBase);
    Client client = Client::from_parts(runtime.state_dir(), base, sessions);
    client.set_timeout_scale(options.timeout_scale);
    bridge::DesktopOptions desktop_options;
    desktop_options.clock = clock.function();
    desktop_options.launcher = browser.launcher();
    desktop_options.on_commit_accepted = std::move(options.on_commit_accepted);
    desktop_options.random = std::move(options.random);
    desktop = std::make_unique<bridge::Desktop>(std::move(client), std::move(desktop_options));
  }

  const std::filesystem::path& store_dir() const { return store_dir_; }
  // A new object over the same directory, separate from the one the client holds. It lacks the
  // `directory_sync` hook, and it works even when the client was built without a store.
  orvak::Sessions sessions() const { return orvak::Sessions(store_dir_); }
  std::filesystem::path session_file() const { return sessions().path(kApiBase); }

  // Stores a session as another program would and returns its revision.
  std::string store(const std::string& token, orvak::UtcTime expires = kFarFuture) {
    orvak::Session session{token, expires};
    auto written = sessions().write_session(kApiBase, session, std::nullopt, [] { return true; });
    // Two ways to fail: the write returned an error, or it went through without storing the
    // session. Both stop the test.
    if (!written || !*written) throw std::runtime_error("store session");
    return revision_for(kApiBase, session);
  }
  // Writes a record without the validity check (an expired session, say).
  void store_raw(const std::string& token, orvak::UtcTime expires) {
    orvak::Session session{token, expires};
    // Nothing may have been stored yet, so the directory is created here and then limited to its
    // owner.
    std::filesystem::create_directories(store_dir_);
    std::filesystem::permissions(store_dir_, std::filesystem::perms::owner_all);
    auto file = orvak::TempFile::create(store_dir_);
    if (!file || !file->write_all(session.serialize()) || !file->commit(session_file()))
      throw std::runtime_error("store raw session");
  }
  void forget_stored() {
    auto stored = sessions().read(kApiBase);
    // Does nothing when no session can be read; throws only if one was found and could not be
    // removed.
    if (stored && !sessions().forget(kApiBase, stored->token)) throw std::runtime_error("forget");
  }
  // Files in the store directory whose name starts with ".tmp".
  std::size_t temporary_files() const {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code a missing directory yields no entries instead of an exception, so the
    // count is 0.
    for (const auto& entry : std::filesystem::directory_iterator(store_dir_, ec))
      n += entry.path().filename().native().rfind(".tmp", 0) == 0;
    return n;
  }

  // Decodes the page's request and runs it to its end on this thread.
  ClientResult<orvak::Json> call(const orvak::Json& request) {
    auto decoded = bridge::Request::deserialize(request);
    if (!decoded) throw std::runtime_error("malformed request: " + decoded.error().text());
    return run_to_end(desktop->handle(std::move(decoded).value()));
  }

  TempDir home_;
  std::filesystem::path store_dir_;
  ScriptedRuntime runtime;
  ManualClock clock;
  FakeBrowser browser;
  // Declared last and so destroyed first, while the runtime, clock and browser that it refers to
  // still exist.
  std::unique_ptr<bridge::Desktop> desktop;
};

// Flattens a result to one line, such as `error 401 session_changed`, so that a single comparison
// covers success, status and code. `error_of` builds the expected text in the same form, and the
// two must change together.
inline std::string outcome(const ClientResult<orvak::Json>& result) {
  if (result) return "ok " + orvak::write_json(*result);
  return "error " + std::to_string(result.error().status) + " " + result.error().code;
}

inline std::string error_of(int status, std::string_view code) {
  return "error " + std::to_string(status) + " " + std::string(code);
}

}  // namespace tolvi::testing
