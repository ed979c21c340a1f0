// One runtime call is one connection: connect, peer check, probe, request, response,
// close. Nothing is pooled or cached, and nothing is retried once the runtime took the
// connection.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "client/protocol.hpp"

namespace tolvi {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using Socket = asio::local::stream_protocol::socket;
using Parser = http::response_parser<http::string_body>;
using Outcome = ClientResult<orvak::Json>;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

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

// Everything one call needs, owned by the call so that nothing borrowed from the
// client is touched after a time-out.
struct Exchange {
  Call call;
  std::filesystem::path state_dir;
  std::string api_base;
  std::optional<Outcome> outcome;
};

struct Connected {
  Socket socket;
};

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

ClientResult<Connected> checked_peer(Socket socket);

awaitable<ClientResult<Connected>> connect_runtime(const std::filesystem::path& state_dir) {
  auto socket_path = orvak::private_socket(state_dir);
  if (!socket_path) {
    co_return orvak::err(socket_path.error().is_permission_denied() ? untrusted_peer()
                                                                    : client::offline());
  }
  const std::string& native = socket_path->native();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (native.size() >= sizeof(address.sun_path) || native.find('\0') != std::string::npos)
    co_return orvak::err(client::offline());
  std::memcpy(address.sun_path, native.data(), native.size());

  // A full listen queue (EAGAIN) means a busy runtime, not a missing one: wait a little
  // and try again; the call's deadline cancels the wait like any other step.
  auto backoff = kFirstConnectRetry;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) co_return orvak::err(client::offline());
    Socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return orvak::err(client::offline());
    }

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      if (errno == EAGAIN) {
        socket.close(ec);
        asio::steady_timer pause(socket.get_executor(), jittered(backoff));
        auto [pause_ec] = co_await pause.async_wait(kNoThrow);
        if (pause_ec) co_return orvak::err(client::offline());
        backoff = std::min(backoff * 2, kLastConnectRetry);
        continue;
      }
      if (errno != EINPROGRESS) co_return orvak::err(connect_failure(errno));
      auto [wait_ec] = co_await socket.async_wait(Socket::wait_write, kNoThrow);
      if (wait_ec) co_return orvak::err(client::offline());
      int pending = 0;
      socklen_t length = sizeof(pending);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        co_return orvak::err(client::offline());
      if (pending != 0) co_return orvak::err(connect_failure(pending));
    }
    co_return checked_peer(std::move(socket));
  }
}

ClientResult<Connected> checked_peer(Socket socket) {
  int fd = socket.native_handle();
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
      peer.uid != ::geteuid())
    return orvak::err(untrusted_peer());
  return Connected{std::move(socket)};
}

// Reads the rest of a response whose header is in; the limit counts the body only.
awaitable<ClientResult<orvak::Json>> read_body(Socket& socket, beast::flat_buffer& buffer,
                                               Parser& parser) {
  if (auto length = parser.content_length(); length && *length > client::kBodyLimit)
    co_return orvak::err(client::invalid_response());
  parser.body_limit(client::kBodyLimit);
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, kNoThrow);
  if (ec) co_return orvak::err(client::invalid_response());
  co_return client::decode(parser.get().body());
}

// After the probe the runtime must still be there and silent, ready for the request.
bool ready_for_request(Socket& socket, const beast::flat_buffer& buffer, const Parser& probe) {
  if (!probe.keep_alive() || buffer.size() != 0) return false;
  char byte = 0;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::vector<std::string> header_values(const http::fields& headers, std::string_view name) {
  std::vector<std::string> values;
  auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.emplace_back(it->value());
  return values;
}

awaitable<Outcome> exchange(Exchange& x) {
  const Call& call = x.call;
  auto connected = co_await connect_runtime(x.state_dir);
  if (!connected) co_return orvak::err(connected.error());
  Socket& socket = connected->socket;
  beast::flat_buffer buffer;

  // The probe.
  {
    http::request<http::empty_body> probe{http::verb::get, client::kProbePath, 11};
    probe.set(http::field::host, client::kPlaceholderHost);
    auto [write_ec, written] = co_await http::async_write(socket, probe, kNoThrow);
    if (write_ec) co_return orvak::err(client::offline());
  }
  Parser probe;
  probe.body_limit(boost::none);
  {
    auto [read_ec, n] = co_await http::async_read_header(socket, buffer, probe, kNoThrow);
    if (read_ec) co_return orvak::err(client::offline());
  }
  if (probe.get().result_int() / 100 != 2 ||
      !client::is_header(probe.get(), client::kProtocolHeader, "1"))
    co_return orvak::err(protocol_mismatch());
  auto info = co_await read_body(socket, buffer, probe);
  if (!info) co_return orvak::err(info.error());
  if (auto refused = client::check_probe(*info, call.path)) co_return orvak::err(*refused);

  // The request.
  auto request = client::build_request(call, x.api_base);
  if (!request) co_return orvak::err(invalid_request());
  if (!ready_for_request(socket, buffer, probe)) co_return orvak::err(client::offline());
  const ClientError unconfirmed = client::io_error(call.method);
  {
    auto [write_ec, written] = co_await http::async_write(socket, *request, kNoThrow);
    if (write_ec) co_return orvak::err(unconfirmed);
  }

  // The response: the header decides whether the body is read at all.
  Parser response;
  response.body_limit(boost::none);
  if (call.method == "HEAD") response.skip(true);
  {
    auto [read_ec, n] = co_await http::async_read_header(socket, buffer, response, kNoThrow);
    if (read_ec) co_return orvak::err(unconfirmed);
  }
  const auto& head = response.get();
  const bool keyed = call.key.has_value();
  if (!client::is_header(head, client::kProtocolHeader, "1"))
    co_return orvak::err(keyed ? unconfirmed : protocol_mismatch());
  unsigned status = head.result_int();
  if (status < 200 || status > 299) {
    co_return orvak::err(
        ClientError{static_cast<std::uint16_t>(status),
                    client::sanitize_error_code(header_values(head, client::kErrorCodeHeader))});
  }
  if (call.token && !client::is_header(head, client::kActorHeader, "human"))
    co_return orvak::err(keyed ? unconfirmed : ClientError{502, "actor_mismatch"});
  if (status == 204) co_return orvak::Json(nullptr);
  auto body = co_await read_body(socket, buffer, response);
  if (!body && keyed) co_return orvak::err(unconfirmed);
  co_return body;
}

// Never throws: a cancelled or failed exchange still leaves an outcome.
awaitable<void> run_exchange(std::shared_ptr<Exchange> x) {
  try {
    x->outcome.emplace(co_await exchange(*x));
  } catch (...) {
    x->outcome.emplace(orvak::err(client::io_error(x->call.method)));
  }
}

awaitable<void> run_before_deadline(std::shared_ptr<Exchange> x,
                                    std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The loser is cancelled and finished before this returns, which closes the socket.
  auto first = co_await (run_exchange(x) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1 || !x->outcome)
    x->outcome.emplace(orvak::err(client::io_error(x->call.method)));
}

}  // namespace

awaitable<ClientResult<orvak::Json>> Client::send(Call call) const {
  if (!state_dir_) co_return orvak::err(client::offline());
  if (!client::is_method_token(call.method)) co_return orvak::err(invalid_request());
  std::string_view path = call.path;
  if (!path.starts_with("/v1/") && !path.starts_with("/local/v1/"))
    co_return orvak::err(invalid_request());
  if (!api_base_) co_return orvak::err(ClientError{400, "invalid_config"});

  auto timeout = timeout_for(call.method, call.path);
  auto x = std::make_shared<Exchange>();
  x->state_dir = *state_dir_;
  x->api_base = *api_base_;
  x->call = std::move(call);
  // The connection's operations, its timer and their cancellation run on one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, run_before_deadline(x, timeout), asio::use_awaitable);
  if (!x->outcome) co_return orvak::err(client::io_error(x->call.method));
  co_return std::move(*x->outcome);
}

}  // namespace tolvi
