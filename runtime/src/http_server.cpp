#include "http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "context.hpp"
#include "log.hpp"

namespace orvak::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Socket = asio::local::stream_protocol::socket;

namespace {

using Response = http::response<http::string_body>;

Response to_http(const ApiResponse& api, unsigned version, bool keep_alive) {
  Response res(static_cast<http::status>(api.status), version);
  res.set("x-orvak-daemon-protocol", "1");
  if (!api.error_code.empty()) res.set("x-orvak-error-code", api.error_code);
  for (const auto& [name, value] : api.headers) res.insert(name, value);
  if (api.body && api.status != 204) {
    res.set(http::field::content_type, "application/json");
    res.body() = write_json(*api.body);
  }
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

ApiRequest to_api(http::request<http::string_body>& req) {
  ApiRequest api;
  api.method = std::string(req.method_string());
  api.target = std::string(req.target());
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    api.headers.emplace(std::move(name), std::string(field.value()));
  }
  api.body = std::move(req.body());
  return api;
}

bool same_user(Socket& socket) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    return false;
  }
  return cred.uid == geteuid();
}

struct Deadline {
  bool finished = false;
  bool reading = false;  // a time-out while reading is answered with 408
  bool timed_out = false;
};

// Cancels a read or closes the socket when its deadline passes; a later deadline re-arms it.
asio::awaitable<void> watchdog(std::shared_ptr<Socket> socket,
                               std::shared_ptr<asio::steady_timer> timer,
                               std::shared_ptr<Deadline> state, std::chrono::milliseconds idle) {
  while (!state->finished) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (state->finished) break;
    if (timer->expiry() <= asio::steady_timer::clock_type::now()) {
      boost::system::error_code ignored;
      if (state->reading && !state->timed_out) {
        state->timed_out = true;
        socket->cancel(ignored);
        // The answer to the stalled request gets its own time to go out.
        timer->expires_after(idle);
        continue;
      }
      socket->close(ignored);
      break;
    }
  }
}

bool closed(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::connection_reset;
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, Router& router, int listening_fd,
                       std::size_t max_connections, std::size_t handler_threads)
    : io_(io),
      router_(router),
      acceptor_(asio::make_strand(io)),
      handlers_(handler_threads),
      connections_(SlotLimits{max_connections, 0}) {
  acceptor_.assign(asio::local::stream_protocol(), listening_fd);
}

asio::awaitable<void> HttpServer::session(std::shared_ptr<Socket> socket, ConnectionSlots::Id id) {
  if (!same_user(*socket)) {
    log_error("refused a connection from another user");
    connections_.release(id);
    co_return;
  }
  auto timer = std::make_shared<asio::steady_timer>(socket->get_executor());
  auto deadline = std::make_shared<Deadline>();
  timer->expires_after(idle_timeout_);
  asio::co_spawn(socket->get_executor(), watchdog(socket, timer, deadline, idle_timeout_),
                 asio::detached);

  beast::flat_buffer buffer;
  for (bool answered = false;; answered = true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    BudgetShare held(held_bytes_);
    deadline->reading = true;
    timer->expires_after(idle_timeout_);
    // Only a connection kept open after an answer may be closed for room: a new one
    // has its first request on the way.
    if (answered) connections_.set_idle(id, true);
    boost::system::error_code ec;
    co_await http::async_read_header(*socket, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    connections_.set_idle(id, false);
    if (!ec) {
      // The body is read only when the budget can hold it.
      std::size_t length = parser.chunked()
                               ? kBodyLimit
                               : static_cast<std::size_t>(parser.content_length().value_or(0));
      if (!held.resize(std::max(length, kRequestShare))) {
        ec = asio::error::no_buffer_space;
      } else {
        co_await http::async_read(*socket, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    deadline->reading = false;
    std::optional<ApiResponse> refusal;
    if (deadline->timed_out) {
      // Stalled in the middle of a request: say so. Idle between requests: just close.
      boost::system::error_code ignored;
      if (!parser.got_some() && buffer.size() == 0 && socket->available(ignored) == 0) break;
      refusal = ApiResponse::error(408, "request_timeout");
    } else if (ec == asio::error::no_buffer_space) {
      refusal = ApiResponse::error(503, "runtime_busy");
    } else if (closed(ec)) {
      break;
    } else if (ec == http::error::body_limit) {
      refusal = ApiResponse::error(413, "body_too_large");
    } else if (ec == http::error::header_limit) {
      refusal = ApiResponse::error(431, "headers_too_large");
    } else if (ec) {
      refusal = ApiResponse::error(400, "malformed_request");
    }

    Response response;
    bool keep_alive = false;
    if (refusal) {
      response = to_http(*refusal, 11, false);
    } else {
      auto request = parser.release();
      keep_alive = request.keep_alive();
      unsigned version = request.version();
      ApiRequest api = to_api(request);
      // A handler may wait on a provider for many seconds: the connection is not idle
      // meanwhile, and the I/O threads stay free for other connections.
      timer->expires_at(asio::steady_timer::time_point::max());
      ApiResponse answer = co_await asio::co_spawn(
          handlers_.get_executor(),
          [&]() -> asio::awaitable<ApiResponse> { co_return router_.handle(api); },
          asio::use_awaitable);
      std::string path = api.target.substr(0, api.target.find('?'));
      log_info(api.method, " ", path, " ", answer.status,
               answer.error_code.empty() ? "" : " " + answer.error_code);
      api.body = {};
      response = to_http(answer, version, keep_alive);
      // The work is done: the answer goes out even when it overdraws the budget.
      held.force_resize(std::max(response.body().size(), kRequestShare));
    }
    timer->expires_after(idle_timeout_);
    co_await http::async_write(*socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep_alive) break;
  }
  deadline->finished = true;
  timer->cancel();
  boost::system::error_code ignored;
  socket->shutdown(Socket::shutdown_both, ignored);
  socket->close(ignored);
  connections_.release(id);
}

void HttpServer::start() {
  asio::co_spawn(
      acceptor_.get_executor(),
      [this]() -> asio::awaitable<void> {
        bool reported = false;
        for (;;) {
          boost::system::error_code ec;
          if (!connections_.has_room("")) {
            // Every connection is busy: new ones wait in the listen queue until one ends.
            asio::steady_timer pause(io_, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!acceptor_.is_open()) co_return;
            continue;
          }
          auto strand = asio::make_strand(io_);
          Socket socket(strand);
          co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
          if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
          if (ec) {
            // Out of descriptors or similar: wait a moment instead of spinning.
            if (!reported) log_error("accept failed: ", ec.message());
            reported = true;
            asio::steady_timer pause(io_, kAcceptPause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
          }
          reported = false;
          ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
          auto shared = std::make_shared<Socket>(std::move(socket));
          // Room seen before the accept can be gone (an idle connection got a request):
          // the accepted one waits for room rather than being dropped.
          auto id = connections_.admit("", shared, false);
          while (!id && acceptor_.is_open()) {
            asio::steady_timer pause(io_, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            id = connections_.admit("", shared, false);
          }
          if (!id) co_return;
          asio::co_spawn(strand, session(shared, *id), asio::detached);
        }
      },
      asio::detached);
}

void HttpServer::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
}

HttpServer::~HttpServer() {
  handlers_.stop();
  handlers_.join();
}

}  // namespace orvak::runtime
