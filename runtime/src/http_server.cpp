#include "http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Closes the socket when its deadline passes; a deadline in the future re-arms it.
asio::awaitable<void> watchdog(std::shared_ptr<Socket> socket,
                               std::shared_ptr<asio::steady_timer> timer,
                               std::shared_ptr<bool> finished) {
  while (!*finished) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (*finished) break;
    if (timer->expiry() <= asio::steady_timer::clock_type::now()) {
      boost::system::error_code ignored;
      socket->close(ignored);
      break;
    }
  }
}

asio::awaitable<void> session(std::shared_ptr<Socket> socket, Router& router,
                              asio::any_io_executor handlers, std::chrono::milliseconds idle) {
  if (!same_user(*socket)) {
    log_error("refused a connection from another user");
    co_return;
  }
  auto timer = std::make_shared<asio::steady_timer>(socket->get_executor());
  auto finished = std::make_shared<bool>(false);
  timer->expires_after(idle);
  asio::co_spawn(socket->get_executor(), watchdog(socket, timer, finished), asio::detached);

  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    timer->expires_after(idle);
    boost::system::error_code ec;
    co_await http::async_read(*socket, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    std::optional<ApiResponse> refusal;
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
        ec == asio::error::connection_reset) {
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
      ApiRequest api = to_api(request);
      // A handler may wait on a provider for many seconds: the connection is not idle
      // meanwhile, and the I/O threads stay free for other connections.
      timer->expires_at(asio::steady_timer::time_point::max());
      ApiResponse answer = co_await asio::co_spawn(
          handlers, [&]() -> asio::awaitable<ApiResponse> { co_return router.handle(api); },
          asio::use_awaitable);
      std::string path = api.target.substr(0, api.target.find('?'));
      log_info(api.method, " ", path, " ", answer.status,
               answer.error_code.empty() ? "" : " " + answer.error_code);
      response = to_http(answer, request.version(), keep_alive);
    }
    timer->expires_after(idle);
    co_await http::async_write(*socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep_alive) break;
  }
  *finished = true;
  timer->cancel();
  boost::system::error_code ignored;
  socket->shutdown(Socket::shutdown_both, ignored);
  socket->close(ignored);
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, Router& router, int listening_fd,
                       std::size_t handler_threads)
    : io_(io), router_(router), acceptor_(asio::make_strand(io)), handlers_(handler_threads) {
  acceptor_.assign(asio::local::stream_protocol(), listening_fd);
}

void HttpServer::start() {
  asio::co_spawn(
      acceptor_.get_executor(),
      [this]() -> asio::awaitable<void> {
        for (;;) {
          boost::system::error_code ec;
          auto strand = asio::make_strand(io_);
          Socket socket(strand);
          co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
          if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
          if (ec) {
            // Out of descriptors or similar: wait a moment instead of spinning.
            asio::steady_timer pause(io_, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
          }
          ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
          auto shared = std::make_shared<Socket>(std::move(socket));
          asio::co_spawn(strand, session(shared, router_, handlers_.get_executor(), idle_timeout_),
                         asio::detached);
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
