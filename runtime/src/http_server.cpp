#include "http_server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <functional>
#include <utility>

#include "context.hpp"
#include "lingering_close.hpp"
#include "log.hpp"
#include "transfer_coding.hpp"

namespace orvak::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Socket = asio::local::stream_protocol::socket;

namespace {

// The body is written from the bytes that `text` holds, which may be an answer kept for
// other calls: it is never copied.
struct Response {
  http::response<http::span_body<const char>> message;
  std::shared_ptr<const std::string> text;
};

Response to_http(const ApiResponse& api, unsigned version, bool keep_alive) {
  Response res;
  auto& message = res.message;
  message.result(static_cast<http::status>(api.status));
  message.version(version);
  message.set("x-orvak-daemon-protocol", "1");
  if (!api.error_code.empty()) message.set("x-orvak-error-code", api.error_code);
  for (const auto& [name, value] : api.headers) message.insert(name, value);
  if (api.status != 204 && (api.body || api.text)) {
    message.set(http::field::content_type, "application/json");
    res.text = api.text ? api.text : std::make_shared<const std::string>(write_json(*api.body));
    message.body() = {res.text->data(), res.text->size()};
  }
  message.keep_alive(keep_alive);
  message.prepare_payload();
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

// The one timer of a connection. Moving the deadline later only notes it: the timer,
// armed once, finds it not yet due when it fires and waits again, so a request costs no
// timer operation at all.
class Deadline : public std::enable_shared_from_this<Deadline> {
 public:
  using Clock = asio::steady_timer::clock_type;

  Deadline(std::shared_ptr<Socket> socket, std::chrono::milliseconds idle)
      : socket_(std::move(socket)), timer_(socket_->get_executor()), idle_(idle) {}

  // Calls `silent` once the connection has said nothing for this long, unless heard()
  // comes first. Set before the first renew().
  void on_silence(std::chrono::milliseconds after, std::function<void()> silent) {
    silent_due_ = Clock::now() + after;
    silent_ = std::move(silent);
  }
  void heard() { silent_ = nullptr; }

  // A full idle time from now.
  void renew() {
    due_ = Clock::now() + idle_;
    if (!armed_) arm();
  }
  // No deadline while a handler works: it may wait on a provider for a long time.
  void suspend() { due_ = Clock::time_point::max(); }
  void finish() {
    finished_ = true;
    if (armed_) timer_.cancel();
  }

  bool reading = false;  // a time-out while reading is answered with 408
  bool timed_out = false;

 private:
  void arm() {
    armed_ = true;
    timer_.expires_at(silent_ ? std::min(due_, silent_due_) : due_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->fired(); });
  }

  // Cancels a read or closes the socket when the deadline has passed.
  void fired() {
    armed_ = false;
    if (finished_) return;
    if (silent_ && silent_due_ <= Clock::now()) std::exchange(silent_, nullptr)();
    if (due_ == Clock::time_point::max()) return;
    if (due_ > Clock::now()) {
      arm();
      return;
    }
    boost::system::error_code ignored;
    if (reading && !timed_out) {
      timed_out = true;
      socket_->cancel(ignored);
      // The answer to the stalled request gets its own time to go out.
      renew();
      return;
    }
    socket_->close(ignored);
  }

  std::shared_ptr<Socket> socket_;
  asio::steady_timer timer_;
  std::chrono::milliseconds idle_;
  Clock::time_point due_ = Clock::time_point::max();
  std::function<void()> silent_;
  Clock::time_point silent_due_ = Clock::time_point::max();
  bool armed_ = false;
  bool finished_ = false;
};

bool closed(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::connection_reset;
}

}  // namespace

HttpServer::HttpServer(Router& router, int listening_fd, std::size_t max_connections,
                       std::size_t loop_threads, std::size_t handler_threads)
    : loops_(make_loops(loop_threads)),
      router_(router),
      acceptor_(loops_.front()->context),
      handlers_(handler_threads),
      connections_(SlotLimits{max_connections, 0}),
      small_requests_(std::min(max_connections * kRequestShare, kHeldBytes / 2)) {
  acceptor_.assign(asio::local::stream_protocol(), listening_fd);
  for (auto& loop : loops_) {
    work_.push_back(asio::make_work_guard(loop->context));
    threads_.emplace_back([&context = loop->context] { context.run(); });
  }
}

asio::awaitable<ApiResponse> HttpServer::answer(ApiRequest& request) {
  // Quick answers stay on this loop; the rest may take long and must not hold it.
  if (router_.answers_quickly(request)) co_return router_.handle(request);
  co_return co_await asio::co_spawn(
      handlers_.get_executor(),
      [&]() -> asio::awaitable<ApiResponse> { co_return router_.handle(request); },
      asio::use_awaitable);
}

std::vector<std::unique_ptr<HttpServer::Loop>> HttpServer::make_loops(std::size_t count) {
  std::vector<std::unique_ptr<Loop>> loops;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    loops.push_back(std::make_unique<Loop>());
  }
  return loops;
}

HttpServer::Loop& HttpServer::quietest_loop() {
  Loop* quietest = loops_.front().get();
  for (auto& loop : loops_) {
    if (quietest->connections == 0) break;
    if (loop->connections < quietest->connections) quietest = loop.get();
  }
  return *quietest;
}

asio::awaitable<void> HttpServer::session(std::shared_ptr<Socket> socket, ConnectionSlots::Id id,
                                          Loop& loop) {
  struct Counted {
    std::atomic<std::size_t>& count;
    ~Counted() { --count; }
  } counted{loop.connections};
  if (!same_user(*socket)) {
    log_error("refused a connection from another user");
    connections_.release(id);
    co_return;
  }
  auto deadline = std::make_shared<Deadline>(socket, idle_timeout_);
  // A new connection has its first request on the way; one that stays silent for a moment
  // more may be closed for room.
  deadline->on_silence(kSilenceGrace, [this, id] { connections_.set_idle(id, true); });

  beast::flat_buffer buffer;
  for (;;) {
    // The last request's memory is freed by now, its share of the budget given back.
    give_back_memory_when_idle();
    http::request_parser<http::string_body> parser;
    // No route takes more; each route's own limit is applied once its header is read.
    parser.body_limit(kPostBody);
    parser.header_limit(kHeaderLimit);
    BudgetShare held(held_bytes_);
    deadline->reading = true;
    deadline->renew();
    boost::system::error_code ec;
    // A connection whose answer was read stays held for its next request: the program
    // sends its request right after the probe's answer. It may wait the idle time.
    if (buffer.size() == 0) {
      std::size_t n =
          co_await socket->async_read_some(buffer.prepare(beast::read_size(buffer, kHeaderLimit)),
                                           asio::redirect_error(asio::use_awaitable, ec));
      buffer.commit(n);
    }
    // A small request's header comes whole in its first read: parsed at once, it costs no
    // further turn of the loop.
    if (!ec && buffer.size() != 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == http::error::need_more) ec = {};
    }
    if (!ec && !parser.is_header_done()) {
      co_await http::async_read_header(*socket, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
    }
    // Until its header is whole, a new connection says nothing and may be closed for
    // room; from then on it is not. Closed for room meanwhile: the close is on its way.
    if (!ec) {
      deadline->heard();
      if (!connections_.set_idle(id, false)) ec = asio::error::operation_aborted;
    }
    if (!ec && !known_transfer_codings(parser.get())) ec = http::error::bad_transfer_encoding;
    if (!ec) {
      const auto& head = parser.get();
      auto length = parser.content_length();
      // Every route takes a small body: only a longer one needs its route's own limit.
      std::size_t limit = kSmallBody;
      if (parser.chunked() || length.value_or(0) > kSmallBody) {
        limit = router_.body_limit(
            std::string_view(head.method_string().data(), head.method_string().size()),
            std::string_view(head.target().data(), head.target().size()));
      }
      if (length && *length > limit) {
        ec = http::error::body_limit;
      } else {
        parser.body_limit(limit);
        // The body is read only when the budget can hold it and its parsed document. A
        // large one leaves room for a small request on every connection.
        std::size_t cost = request_cost(parser.chunked() ? limit : length.value_or(0));
        std::size_t keep_free = cost > kRequestShare ? small_requests_ : 0;
        if (!held.resize(cost, keep_free)) {
          ec = asio::error::no_buffer_space;
        } else if (held.size() > kRequestShare) {
          large_since_trim_ = true;
        }
        if (!ec && !parser.is_done()) {
          co_await http::async_read(*socket, buffer, parser,
                                    asio::redirect_error(asio::use_awaitable, ec));
        }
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
    } else if (ec == http::error::bad_transfer_encoding && parser.is_header_done()) {
      refusal = ApiResponse::error(501, "transfer_coding_not_implemented");
    } else if (ec) {
      refusal = ApiResponse::error(400, "malformed_request");
    }

    Response response;
    bool keep_alive = false;
    // An answer kept from an earlier call stays where it is once sent: making it took
    // nothing from the allocator that now goes back to it.
    bool reused_answer = false;
    if (refusal) {
      response = to_http(*refusal, 11, false);
    } else {
      auto request = parser.release();
      keep_alive = request.keep_alive();
      unsigned version = request.version();
      ApiRequest api = to_api(request);
      // A handler may wait on a provider for many seconds: the connection is not idle
      // meanwhile, and the loop stays free for other connections.
      deadline->suspend();
      ApiResponse answer = co_await this->answer(api);
      if (info_logged()) {
        std::string path = api.target.substr(0, api.target.find('?'));
        log_info(api.method, " ", path, " ", answer.status,
                 answer.error_code.empty() ? "" : " " + answer.error_code);
      }
      api.body = {};
      response = to_http(answer, version, keep_alive);
      reused_answer = answer.reused;
      // The work is done: the answer goes out even when it overdraws the budget.
      held.force_resize(std::max(response.message.body().size(), kRequestShare));
    }
    deadline->renew();
    co_await http::async_write(*socket, response.message,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (held.size() > kRequestShare && !reused_answer) large_since_trim_ = true;
    if (refusal && !ec) {
      // The rest of the request may still be on its way; the slot may go to another.
      connections_.set_idle(id, true);
      co_await lingering_close(socket);
    }
    if (ec || !keep_alive) break;
  }
  deadline->finish();
  boost::system::error_code ignored;
  socket->shutdown(Socket::shutdown_both, ignored);
  socket->close(ignored);
  connections_.release(id);
  give_back_memory_when_idle();
}

void HttpServer::give_back_memory_when_idle() {
  // Freed blocks stay with the allocator's arenas; once no request holds any of the
  // budget, what large ones left behind goes back to the system.
  if (held_bytes_->in_use() == 0 && large_since_trim_.exchange(false)) {
    asio::post(handlers_, [] { ::malloc_trim(0); });
  }
}

asio::awaitable<void> HttpServer::accept_loop() {
  auto pause = [this](std::chrono::milliseconds length) -> asio::awaitable<void> {
    asio::steady_timer timer(acceptor_.get_executor(), length);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  };
  bool reported = false;
  for (;;) {
    boost::system::error_code ec;
    if (!connections_.has_room("")) {
      // Every connection is busy: new ones wait in the listen queue until one ends.
      co_await pause(std::chrono::milliseconds(10));
      if (!acceptor_.is_open()) co_return;
      continue;
    }
    Loop& loop = quietest_loop();
    Socket socket(loop.context);
    co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // Out of descriptors or similar: wait a moment instead of spinning.
      if (!reported) log_error("accept failed: ", ec.message());
      reported = true;
      co_await pause(kAcceptPause);
      continue;
    }
    reported = false;
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto shared = std::make_shared<Socket>(std::move(socket));
    // Room seen before the accept can be gone (an idle connection got a request):
    // the accepted one waits for room rather than being dropped.
    auto id = connections_.admit("", shared, false);
    while (!id && acceptor_.is_open()) {
      co_await pause(std::chrono::milliseconds(10));
      id = connections_.admit("", shared, false);
    }
    if (!id) co_return;
    ++loop.connections;
    asio::co_spawn(loop.context, session(shared, *id, loop), asio::detached);
  }
}

void HttpServer::start() {
  asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached);
}

void HttpServer::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
}

HttpServer::~HttpServer() {
  for (auto& loop : loops_) loop->context.stop();
  for (auto& thread : threads_) thread.join();
  handlers_.stop();
  handlers_.join();
}

}  // namespace orvak::runtime
