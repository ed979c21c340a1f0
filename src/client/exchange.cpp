// The exchange of one runtime call on the calling thread, each blocking step within its
// deadline, the caller giving up or the program stopping.

#include <poll.h>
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
#include <random>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "client/exchange.hpp"

#include "client/call_threads.hpp"
#include "client/protocol.hpp"

namespace tolvi::client {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Parser = http::response_parser<http::string_body>;
using Outcome = ClientResult<orvak::Json>;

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

// What one read of an answer takes at most.
constexpr std::size_t kReadChunk = 64 * 1024;

// The probe never changes: written as these bytes.
constexpr std::string_view kProbe = "GET /local/v1/info HTTP/1.1\r\nHost: orvak-daemon\r\n\r\n";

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
    // Beast asks only when it needs more than it holds. Unless the last read filled all it
    // was given, wait first: the answer is rarely there already.
    bool ready = filled_;
    for (;;) {
      if (!ready && !limit_.wait(fd_.get(), POLLIN)) {
        ec = asio::error::timed_out;
        return 0;
      }
      ssize_t n = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
      if (n > 0) {
        filled_ = static_cast<std::size_t>(n) == into.size();
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      ready = errno == EINTR;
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
  bool filled_ = false;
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

// The runtime closed its end: whatever it answered before is still there to read.
bool peer_closed(const beast::error_code& ec) {
  return ec == boost::system::errc::broken_pipe || ec == boost::system::errc::connection_reset;
}

std::vector<std::string> header_values(const http::fields& headers, std::string_view name) {
  std::vector<std::string> values;
  auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.emplace_back(it->value());
  return values;
}

Outcome exchange(const Call& call, const std::filesystem::path& state_dir,
                 std::string_view api_base, const Deadlines& deadlines, Limit& limit, bool as_text,
                 bool& sending) {
  auto connected = connect_runtime(state_dir, limit);
  if (!connected) return orvak::err(connected.error());
  Wire wire(std::move(connected).value(), limit);
  // Beast reads as much as the buffer has room for (at least 512 bytes): a long answer
  // comes in a few reads rather than thousands.
  beast::flat_buffer buffer;
  buffer.reserve(kReadChunk);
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
  // A runtime refusing a request before reading all of it (too large, say) answers and
  // closes while the rest is still being written: that answer is the call's outcome.
  if (ec && !peer_closed(ec)) return orvak::err(unconfirmed);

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

}  // namespace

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

std::uint64_t answer_bytes() {
  return answers_read.load(std::memory_order_relaxed);
}

}  // namespace tolvi::client
