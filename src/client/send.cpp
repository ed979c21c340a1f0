// One runtime call is one connection: connect, peer check, probe, request, response,
// close. Nothing is pooled or cached, and nothing is retried once the runtime took the
// connection. The exchange runs on one thread with blocking steps, each bounded by the
// probe's deadline until the request goes out and by the call's after: on the caller's
// thread when that thread runs the call alone, else on a call thread while the caller's
// task waits.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "client/call_threads.hpp"
#include "client/protocol.hpp"

namespace tolvi {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using Parser = http::response_parser<http::string_body>;
using Outcome = ClientResult<orvak::Json>;

ClientError invalid_request() {
  return {400, "invalid_request"};
}
ClientError untrusted_peer() {
  return {403, "untrusted_daemon_peer"};
}
ClientError protocol_mismatch() {
  return {502, "daemon_protocol_mismatch"};
}

ClientError connect_failure(int errnum) {
  return errnum == EACCES || errnum == EPERM ? untrusted_peer() : client::offline();
}

std::atomic<std::uint64_t> answers_read{0};

// The probe never changes: written as these bytes.
constexpr std::string_view kProbe = "GET /local/v1/info HTTP/1.1\r\nHost: orvak-daemon\r\n\r\n";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// When a call must end: its deadline, the caller giving it up (cancel_fd readable) or
// the program stopping (stop_fd readable). Records that one of them ended it.
class Limit {
 public:
  Limit(Clock::time_point deadline, int cancel_fd, int stop_fd)
      : deadline_(deadline), cancel_fd_(cancel_fd), stop_fd_(stop_fd) {}

  bool ended() const { return ended_; }
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Waits until fd has one of the events, or for the pause alone when fd is negative;
  // false when the call ends first.
  bool wait(int fd, short events, std::chrono::nanoseconds pause = std::chrono::hours(24)) {
    std::array<pollfd, 3> fds{pollfd{fd, events, 0}, pollfd{cancel_fd_, POLLIN, 0},
                              pollfd{stop_fd_, POLLIN, 0}};
    const auto until = std::min(deadline_, Clock::now() + pause);
    for (;;) {
      auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) {
        if (until == deadline_) return give_up();
        return true;
      }
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
      int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return give_up();
      }
      if (ready == 0) continue;
      if (fds[1].revents != 0 || fds[2].revents != 0) return give_up();
      if (fds[0].revents != 0) return true;
    }
  }

 private:
  bool give_up() {
    ended_ = true;
    return false;
  }

  Clock::time_point deadline_;
  int cancel_fd_;
  int stop_fd_;
  bool ended_ = false;
};

// The connected socket as a blocking stream for Beast, every wait within the limit.
class Wire {
 public:
  Wire(Fd fd, Limit& limit) : fd_(std::move(fd)), limit_(limit) {}
  int fd() const { return fd_.get(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    asio::mutable_buffer into;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      into = *it;
      if (into.size() != 0) break;
    }
    ec = {};
    if (into.size() == 0) return 0;
    // Beast asks only when it needs more than it holds: wait first, the answer is rarely
    // there already.
    for (;;) {
      if (!limit_.wait(fd_.get(), POLLIN)) {
        ec = asio::error::timed_out;
        return 0;
      }
      ssize_t n = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    std::array<iovec, 16> parts{};
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < parts.size(); ++it) {
      asio::const_buffer part = *it;
      if (part.size() == 0) continue;
      parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
    }
    ec = {};
    if (count == 0) return 0;
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    for (;;) {
      ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (!limit_.wait(fd_.get(), POLLOUT)) {
        ec = asio::error::timed_out;
        return 0;
      }
    }
  }

  // The throwing forms complete the stream concepts; the exchange uses the ones above.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  Fd fd_;
  Limit& limit_;
};

bool write_all(Wire& wire, std::string_view bytes) {
  while (!bytes.empty()) {
    beast::error_code ec;
    std::size_t n = wire.write_some(asio::const_buffer(bytes.data(), bytes.size()), ec);
    if (ec) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

constexpr std::chrono::milliseconds kFirstConnectRetry{1};
constexpr std::chrono::milliseconds kLastConnectRetry{50};

// Between half and all of the pause, so that callers turned away together do not all
// come back at the same moment.
std::chrono::microseconds jittered(std::chrono::milliseconds pause) {
  thread_local std::minstd_rand random(std::random_device{}());
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(pause).count();
  std::uniform_int_distribution<long long> pick(full / 2, full);
  return std::chrono::microseconds(pick(random));
}

ClientResult<Fd> checked_peer(Fd socket) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      length != sizeof(peer) || peer.uid != orvak::effective_uid())
    return orvak::err(untrusted_peer());
  return socket;
}

ClientResult<Fd> connect_runtime(const std::filesystem::path& state_dir, Limit& limit) {
  auto socket_path = orvak::private_socket(state_dir);
  if (!socket_path) {
    return orvak::err(socket_path.error().is_permission_denied() ? untrusted_peer()
                                                                 : client::offline());
  }
  const std::string& native = socket_path->native();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (native.size() >= sizeof(address.sun_path) || native.find('\0') != std::string::npos)
    return orvak::err(client::offline());
  std::memcpy(address.sun_path, native.data(), native.size());

  // A full listen queue (EAGAIN) means a busy runtime, not a missing one: wait a little
  // and try again, within the probe's deadline like any other step before the request.
  auto backoff = kFirstConnectRetry;
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return orvak::err(client::offline());
    int connected =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // An interrupted connect goes on in the background, as EINPROGRESS would.
    if (connected != 0 && errno == EINTR) errno = EINPROGRESS;
    if (connected != 0) {
      if (errno == EAGAIN) {
        fd.reset();
        if (!limit.wait(-1, 0, jittered(backoff))) return orvak::err(client::offline());
        backoff = std::min(backoff * 2, kLastConnectRetry);
        continue;
      }
      if (errno != EINPROGRESS) return orvak::err(connect_failure(errno));
      if (!limit.wait(fd.get(), POLLOUT)) return orvak::err(client::offline());
      int pending = 0;
      socklen_t length = sizeof(pending);
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return orvak::err(client::offline());
      if (pending != 0) return orvak::err(connect_failure(pending));
    }
    return checked_peer(std::move(fd));
  }
}

// Reads the rest of a response whose header is in; the limit counts the body only. With
// `as_text` the body is not parsed but carried as a JSON string of its bytes.
Outcome read_body(Wire& wire, beast::flat_buffer& buffer, Parser& parser, bool as_text = false) {
  if (auto length = parser.content_length(); length && *length > client::kBodyLimit)
    return orvak::err(client::invalid_response());
  parser.body_limit(client::kBodyLimit);
  beast::error_code ec;
  http::read(wire, buffer, parser, ec);
  if (ec) return orvak::err(client::invalid_response());
  answers_read.fetch_add(parser.get().body().size(), std::memory_order_relaxed);
  if (as_text) return orvak::Json(std::move(parser.get().body()));
  return client::decode(parser.get().body());
}

// After the probe the runtime must still be there and silent, ready for the request.
bool ready_for_request(const Wire& wire, const beast::flat_buffer& buffer, const Parser& probe) {
  if (!probe.keep_alive() || buffer.size() != 0) return false;
  char byte = 0;
  ssize_t n = ::recv(wire.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::vector<std::string> header_values(const http::fields& headers, std::string_view name) {
  std::vector<std::string> values;
  auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.emplace_back(it->value());
  return values;
}

// The times by which a call must end: the probe's deadline bounds everything before the
// request (connecting included), the call's the rest.
struct Deadlines {
  Clock::time_point probe;
  Clock::time_point call;
};

Outcome exchange(const Call& call, const std::filesystem::path& state_dir,
                 std::string_view api_base, const Deadlines& deadlines, Limit& limit, bool as_text,
                 bool& sending) {
  auto connected = connect_runtime(state_dir, limit);
  if (!connected) return orvak::err(connected.error());
  Wire wire(std::move(connected).value(), limit);
  beast::flat_buffer buffer;
  beast::error_code ec;

  // The probe.
  if (!write_all(wire, kProbe)) return orvak::err(client::offline());
  Parser probe;
  probe.body_limit(boost::none);
  http::read_header(wire, buffer, probe, ec);
  if (ec) return orvak::err(client::offline());
  if (probe.get().result_int() / 100 != 2 ||
      !client::is_header(probe.get(), client::kProtocolHeader, "1"))
    return orvak::err(protocol_mismatch());
  auto info = read_body(wire, buffer, probe);
  if (!info) return orvak::err(info.error());
  if (auto refused = client::check_probe(*info, call.path)) return orvak::err(*refused);

  // The request.
  auto request = client::build_request(call, api_base);
  if (!request) return orvak::err(invalid_request());
  if (!ready_for_request(wire, buffer, probe)) return orvak::err(client::offline());
  const ClientError unconfirmed = client::io_error(call.method);
  limit.set_deadline(deadlines.call);
  sending = true;
  http::write(wire, *request, ec);
  if (ec) return orvak::err(unconfirmed);

  // The response: the header decides whether the body is read at all.
  Parser response;
  response.body_limit(boost::none);
  if (call.method == "HEAD") response.skip(true);
  http::read_header(wire, buffer, response, ec);
  if (ec) return orvak::err(unconfirmed);
  const auto& head = response.get();
  const bool keyed = call.key.has_value();
  if (!client::is_header(head, client::kProtocolHeader, "1"))
    return orvak::err(keyed ? unconfirmed : protocol_mismatch());
  unsigned status = head.result_int();
  if (status < 200 || status > 299) {
    return orvak::err(
        ClientError{static_cast<std::uint16_t>(status),
                    client::sanitize_error_code(header_values(head, client::kErrorCodeHeader))});
  }
  if (call.token && !client::is_header(head, client::kActorHeader, "human"))
    return orvak::err(keyed ? unconfirmed : ClientError{502, "actor_mismatch"});
  if (status == 204) return orvak::Json(nullptr);
  auto body = read_body(wire, buffer, response, as_text);
  if (!body && keyed) return orvak::err(unconfirmed);
  return body;
}

// The whole call on this thread. A call ended by its deadline, its caller or the
// program stopping is unconfirmed once its request may have gone out, and the runtime
// unavailable before; it never throws.
Outcome run_exchange(const Call& call, const std::filesystem::path& state_dir,
                     std::string_view api_base, const Deadlines& deadlines, bool as_text,
                     int cancel_fd) {
  bool sending = false;
  auto unfinished = [&] { return sending ? client::io_error(call.method) : client::offline(); };
  // A call that waited in line past its probe's deadline does not bother the runtime.
  if (Clock::now() >= deadlines.probe) return orvak::err(client::offline());
  const client::CallThreads* threads = client::CallThreads::current();
  Limit limit(deadlines.probe, cancel_fd,
              (threads ? *threads : client::CallThreads::shared()).stop_fd());
  try {
    auto outcome = exchange(call, state_dir, api_base, deadlines, limit, as_text, sending);
    if (limit.ended()) return orvak::err(unfinished());
    return outcome;
  } catch (...) {
    return orvak::err(unfinished());
  }
}

// A call run on a call thread for a task that must not block: the task's cancellation
// wakes the exchange through an event descriptor.
struct Handoff {
  Call call;
  std::filesystem::path state_dir;
  std::string api_base;
  Deadlines deadlines;
  bool as_text = false;
  Fd cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void give_up() const {
    std::uint64_t one = 1;
    while (::write(cancel.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

// Wakes the exchange when the waiting task is cancelled; held by the task's slot.
struct CancelCall {
  std::shared_ptr<Handoff> handoff;
  void operator()(asio::cancellation_type type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) !=
        asio::cancellation_type::none)
      handoff->give_up();
  }
};

// The waiting task of a handed-off call.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // From the call thread with the outcome, or from the threads' timer when the call never
  // started; the first outcome counts.
  virtual void complete(Outcome outcome) = 0;
  // From the task's execution context as it goes away.
  virtual void abandon() = 0;
};

// The handed-off calls of one execution context's tasks. A context that goes away
// abandons them: their tasks are destroyed unanswered and their connections closed,
// and no answer is posted into a context that no longer exists.
class Waiters : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Waiters(asio::execution_context& context) : service(context) {}

  void add(std::shared_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    Waiter* key = waiter.get();
    waiting_.emplace(key, std::move(waiter));
  }
  void remove(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiting_.erase(waiter);
  }

 private:
  void shutdown() override {
    std::unordered_map<Waiter*, std::shared_ptr<Waiter>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(waiting_);
    }
    for (auto& entry : all) entry.second->abandon();
  }

  std::mutex mutex_;
  std::unordered_map<Waiter*, std::shared_ptr<Waiter>> waiting_;
};

template <class Handler>
class Pending final : public Waiter, public std::enable_shared_from_this<Pending<Handler>> {
 public:
  Pending(Handler handler, std::shared_ptr<Handoff> handoff, Waiters& waiters)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))),
        handoff_(std::move(handoff)),
        waiters_(waiters) {}

  void complete(Outcome outcome) override {
    auto self = this->shared_from_this();
    std::lock_guard lock(mutex_);
    if (over_) return;
    over_ = true;
    outcome_.emplace(std::move(outcome));
    asio::post(work_->get_executor(), [self] { self->deliver(); });
    // Let go only after the post: until then the context cannot run out of work. Leaving
    // the list comes last: a context going away meanwhile waits for this to end.
    work_.reset();
    waiters_.remove(this);
  }

  void abandon() override {
    std::lock_guard lock(mutex_);
    if (over_) return;
    over_ = true;
    handoff_->give_up();
    work_.reset();
    handler_.reset();
  }

 private:
  void deliver() {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.clear();
    Outcome outcome = std::move(*outcome_);
    Handler handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)(std::move(outcome));
  }

  std::mutex mutex_;
  bool over_ = false;
  std::optional<Outcome> outcome_;
  std::optional<Handler> handler_;
  std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> work_;
  std::shared_ptr<Handoff> handoff_;
  Waiters& waiters_;
};

asio::awaitable<Outcome> on_call_thread(std::shared_ptr<Handoff> handoff) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [](auto handler, std::shared_ptr<Handoff> handoff) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto& waiters = asio::use_service<Waiters>(asio::query(executor, asio::execution::context));
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelCall>(CancelCall{handoff});
        auto pending = std::make_shared<Pending<Handler>>(std::move(handler), handoff, waiters);
        waiters.add(pending);
        // Nothing was sent when the call never started.
        auto unsent = [pending] { pending->complete(orvak::err(client::offline())); };
        bool started = client::CallThreads::shared().run(
            [handoff, pending, unsent] {
              if (handoff->cancel.get() < 0) return unsent();
              pending->complete(run_exchange(handoff->call, handoff->state_dir, handoff->api_base,
                                             handoff->deadlines, handoff->as_text,
                                             handoff->cancel.get()));
            },
            handoff->deadlines.probe, unsent);
        if (!started) unsent();
      },
      asio::use_awaitable, std::move(handoff));
}

}  // namespace

std::uint64_t client::answer_bytes() {
  return answers_read.load(std::memory_order_relaxed);
}

boost::asio::awaitable<ClientResult<orvak::Json>> Client::send(Call call) const {
  return transfer(std::move(call), false);
}

boost::asio::awaitable<ClientResult<BodyText>> Client::send_text(Call call) const {
  // A keyed call's unreadable body leaves it unconfirmed, which only its parse can tell.
  if (call.key) co_return orvak::err(invalid_request());
  auto answer = co_await transfer(std::move(call), true);
  if (!answer) co_return orvak::err(std::move(answer).error());
  orvak::Json& body = answer.value();
  if (!body.is_string()) co_return BodyText();
  co_return BodyText(std::move(body.get_ref<std::string&>()));
}

ClientResult<orvak::Json> client::decode_text(const BodyText& text) {
  if (!text) return orvak::Json(nullptr);
  return client::decode(*text);
}

boost::asio::awaitable<ClientResult<orvak::Json>> Client::transfer(Call call, bool as_text) const {
  if (!state_dir_) co_return orvak::err(client::offline());
  if (!client::is_method_token(call.method)) co_return orvak::err(invalid_request());
  std::string_view path = call.path;
  if (!path.starts_with("/v1/") && !path.starts_with("/local/v1/"))
    co_return orvak::err(invalid_request());
  if (!api_base_) co_return orvak::err(ClientError{400, "invalid_config"});

  // The wait of a task for its call thread counts against its first call.
  const auto start = Clock::now() - client::CallThreads::take_wait();
  const auto call_deadline = start + timeout_for(call.method, call.path);
  const Deadlines deadlines{std::min(call_deadline, start + timeout_for("GET", client::kProbePath)),
                            call_deadline};
  // A thread that runs this call alone waits on the socket itself: no hand-off at all.
  if (client::CallThreads::current())
    co_return run_exchange(call, *state_dir_, *api_base_, deadlines, as_text, -1);

  auto handoff = std::make_shared<Handoff>();
  handoff->call = std::move(call);
  handoff->state_dir = *state_dir_;
  handoff->api_base = *api_base_;
  handoff->deadlines = deadlines;
  handoff->as_text = as_text;
  co_return co_await on_call_thread(std::move(handoff));
}

}  // namespace tolvi
