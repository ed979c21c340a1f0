#pragma once
// A scripted runtime on a private socket in a temporary directory. Each connection
// plays one script: an answer to the probe, then raw bytes for the request (or a
// close, or silence until the client leaves). It can send what no real server would,
// and it records the raw bytes it received.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvi::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A response as raw bytes; Content-Length is added unless with_length is false (the
// body then ends with the connection).
inline std::string raw_response(int status, const Headers& headers, std::string_view body,
                                bool with_length = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// The protocol marker first, then the given headers.
inline Headers marked(Headers extra = {}) {
  Headers headers{{"x-orvak-daemon-protocol", "1"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

inline std::string probe_body(std::string_view version) {
  return R"({"protocol":1,"pid":4711,"instance":"fake-1","version":")" + std::string(version) +
         R"("})";
}

inline std::string probe_answer(std::string_view version = "0.1.40") {
  return raw_response(200, marked(), probe_body(version));
}

struct Reply {
  enum class Kind { send, send_then_close, send_then_stall, close, stall };
  Kind kind = Kind::send;
  std::string bytes;

  // Sends the bytes; after a request the connection is closed anyway.
  static Reply send(std::string bytes) { return {Kind::send, std::move(bytes)}; }
  static Reply send_then_close(std::string bytes) {
    return {Kind::send_then_close, std::move(bytes)};
  }
  // Sends the bytes, then holds the connection until the client leaves.
  static Reply send_then_stall(std::string bytes) {
    return {Kind::send_then_stall, std::move(bytes)};
  }
  // Closes without answering.
  static Reply close() { return {Kind::close, {}}; }
  // Answers nothing and holds the connection until the client leaves.
  static Reply stall() { return {Kind::stall, {}}; }
};

struct Script {
  Reply probe = Reply::send(probe_answer());
  Reply response =
      Reply::send(raw_response(200, marked({{"x-orvak-actor", "human"}}), R"({"ok":true})"));
  // Runs once the request is in, before the response goes out.
  std::function<void(const std::string& request)> on_request;
  // When set, chooses the reply from the request instead of `response`.
  std::function<Reply(const std::string& request)> answer;
  // Plays the response as soon as the request's head is in, its body left unread (as a
  // runtime refusing a body by its declared size does); `request` records the head only.
  bool answer_at_head = false;
};

struct Record {
  std::string probe;         // raw probe request
  std::string request;       // raw request: head and body
  bool client_left = false;  // the client closed while the connection was held
  bool done = false;         // the script has ended
};

class FakeRuntime {
 public:
  struct Options {
    // The effective user recorded as the listener's peer credentials.
    std::optional<uid_t> listener_uid;
    // The listen queue's length.
    int backlog = 256;
    // Accepts nothing until start_accepting().
    bool accept_later = false;
  };

  FakeRuntime() : FakeRuntime(Options{}) {}
  explicit FakeRuntime(Options options) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvi-client-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    start_fd_ = ::eventfd(options.accept_later ? 0 : 1, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path().native();
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      throw std::runtime_error("bind");
    ::chmod(path.c_str(), 0600);
    if (options.listener_uid) set_thread_euid(*options.listener_uid);
    int listened = ::listen(listen_fd_, options.backlog);
    if (options.listener_uid) set_thread_euid(0);
    if (listened != 0) throw std::runtime_error("listen");
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  ~FakeRuntime() {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof(one));
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
    ::close(start_fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& state_dir() const { return dir_; }
  std::filesystem::path socket_path() const { return dir_ / "daemon.sock"; }

  void start_accepting() {
    std::uint64_t one = 1;
    (void)!::write(start_fd_, &one, sizeof(one));
  }

  // Scripts are taken by connections in the order they are accepted.
  void push(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  // Played by connections for which no pushed script is left.
  void set_default(Script script) {
    std::lock_guard lock(mutex_);
    default_ = std::move(script);
  }

  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }
  Record record(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < records_.size() ? records_[index] : Record{};
  }
  // Waits until connection `index` has ended its script (bounded so a broken client
  // fails the test instead of hanging it).
  Record finished(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return index < records_.size() && records_[index].done; });
    return index < records_.size() ? records_[index] : Record{};
  }

 private:
  static void set_thread_euid(uid_t uid) {
    // The raw system call changes only this thread, unlike the libc wrapper.
    if (::syscall(SYS_setresuid, -1, uid, -1) != 0) throw std::runtime_error("setresuid");
  }

  void accept_loop() {
    if (!wait(start_fd_, POLLIN)) return;
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      Script script = default_;
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      }
      std::size_t index = records_.size();
      records_.emplace_back();
      threads_.emplace_back(
          [this, fd, index, script = std::move(script)] { serve(fd, index, script); });
    }
  }

  // Waits until fd is ready for `events` or the fixture stops; false on stop.
  bool wait(int fd, short events) {
    for (;;) {
      pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  // One request: the head up to the blank line and a body of its Content-Length, or the
  // head alone.
  std::optional<std::string> read_request(int fd, std::string& buffer, bool head_only = false) {
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          head_end += 4;
          need = head_end + (head_only ? 0 : content_length(buffer.substr(0, head_end)));
        }
      }
      if (head_end != std::string::npos && buffer.size() >= need) {
        std::string request = buffer.substr(0, need);
        buffer.erase(0, need);
        return request;
      }
      if (!wait(fd, POLLIN)) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }

  bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      if (!wait(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Holds the connection until the client closes it (or the fixture stops).
  void hold(int fd, std::size_t index) {
    for (;;) {
      if (!wait(fd, POLLIN)) return;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        update(index, [](Record& r) { r.client_left = true; });
        return;
      }
    }
  }

  // Plays a reply; true when the script goes on.
  bool play(int fd, std::size_t index, const Reply& reply) {
    switch (reply.kind) {
      case Reply::Kind::send:
        return write_all(fd, reply.bytes);
      case Reply::Kind::send_then_close:
        write_all(fd, reply.bytes);
        return false;
      case Reply::Kind::send_then_stall:
        if (write_all(fd, reply.bytes)) hold(fd, index);
        return false;
      case Reply::Kind::close:
        return false;
      case Reply::Kind::stall:
        hold(fd, index);
        return false;
    }
    return false;
  }

  void serve(int fd, std::size_t index, const Script& script) {
    std::string buffer;
    auto probe = read_request(fd, buffer);
    if (probe) {
      update(index, [&](Record& r) { r.probe = *probe; });
      if (play(fd, index, script.probe)) {
        auto request = read_request(fd, buffer, script.answer_at_head);
        if (request) {
          update(index, [&](Record& r) { r.request = *request; });
          if (script.on_request) script.on_request(*request);
          Reply response = script.answer ? script.answer(*request) : script.response;
          play(fd, index, response);
        }
      }
    }
    ::close(fd);
    update(index, [](Record& r) { r.done = true; });
  }

  template <class F>
  void update(std::size_t index, F&& change) {
    {
      std::lock_guard lock(mutex_);
      change(records_[index]);
    }
    changed_.notify_all();
  }

  std::filesystem::path dir_;
  int stop_fd_ = -1;
  int start_fd_ = -1;
  int listen_fd_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Script> scripts_;
  Script default_;
  std::deque<Record> records_;
  std::vector<std::thread> threads_;
};

}  // namespace tolvi::testing
