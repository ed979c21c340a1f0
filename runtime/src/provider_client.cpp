/*
 * Runs one HTTP or HTTPS exchange to its end on the calling thread. http_get and http_post both go
 * through send, which checks the URL, builds the request target and starts the fetch coroutine on
 * an io_context of its own. fetch connects, over TLS or in the clear, and exchange writes the
 * request and reads the answer. What they learn goes into one Outcome on send's stack, which send
 * reads once the loop stops.
 */
#include "provider_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

#include "orvak/url.hpp"

namespace orvak::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The coroutine is detached and returns nothing, so its result travels through here. `done` tells
// a finished fetch from one cut off by the deadline; `error` counts only when done without a
// reply.
struct Outcome {
  std::optional<HttpReply> reply;
  FetchError error = FetchError::unreachable;
  bool done = false;
};

template <class Stream>
asio::awaitable<void> exchange(Stream& stream, http::request<http::string_body>& request,
                               std::size_t body_limit, Outcome& outcome) {
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Going over either limit makes async_read throw, and fetch turns that into too_large.
  parser.body_limit(body_limit);
  parser.header_limit(64 * 1024);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  auto response = parser.release();
  outcome.reply = HttpReply{response.result_int(), std::move(response.body())};
}

// Takes its inputs by value, so the coroutine's frame owns them across suspensions; only `outcome`
// must outlive it.
asio::awaitable<void> fetch(Url url, std::string target, Headers headers,
                            std::optional<std::string> json, std::size_t body_limit,
                            Outcome& outcome) {
  auto executor = co_await asio::this_coro::executor;
  try {
    std::string host = url.host;
    // The resolver wants a bare address: "[::1]" becomes "::1". The Host header below keeps the
    // bracketed form.
    if (url.host_kind == HostKind::ipv6 && host.size() > 2) host = host.substr(1, host.size() - 2);
    bool tls = url.scheme == "https";
    std::string port = std::to_string(url.port.value_or(tls ? 443 : 80));

    http::request<http::string_body> request(json ? http::verb::post : http::verb::get, target, 11);
    std::string host_header = url.host + (url.port ? ":" + port : "");
    request.set(http::field::host, host_header);
    request.set(http::field::accept, "application/json");
    request.set(http::field::user_agent, "orvak-runtime");
    // set replaces a field of the same name, so a caller's header overrides the defaults above,
    // while the JSON content type below overrides the caller's.
    for (const auto& [name, value] : headers) request.set(name, value);
    if (json) {
      request.set(http::field::content_type, "application/json");
      request.body() = std::move(*json);
      // Works out Content-Length from the body, so it must follow the body's assignment.
      request.prepare_payload();
    }

    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    if (tls) {
      asio::ssl::context context(asio::ssl::context::tls_client);
      context.set_default_verify_paths();
      context.set_verify_mode(asio::ssl::verify_peer);
      beast::ssl_stream<beast::tcp_stream> stream(executor, context);
      // Server name indication carries DNS names, not address literals.
      if (url.host_kind == HostKind::domain) {
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
      }
      // Must be in place before the handshake, which runs it to match the certificate to the host.
      stream.set_verify_callback(asio::ssl::host_name_verification(host));
      co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
      co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      co_await exchange(stream, request, body_limit, outcome);
    } else {
      beast::tcp_stream stream(executor);
      co_await stream.async_connect(endpoints, asio::use_awaitable);
      co_await exchange(stream, request, body_limit, outcome);
    }
  } catch (const boost::system::system_error& e) {
    // Tested first: these two share the HTTP error category and would otherwise come out as
    // protocol.
    if (e.code() == http::error::body_limit || e.code() == http::error::header_limit) {
      outcome.error = FetchError::too_large;
    } else if (e.code().category() ==
               boost::system::error_code(http::error::end_of_stream).category()) {
      outcome.error = FetchError::protocol;
    } else {
      outcome.error = FetchError::unreachable;
    }
  }
  outcome.done = true;
}

}  // namespace

namespace {

Result<HttpReply, FetchError> send(const std::string& url_text, const Headers& headers,
                                   std::optional<std::string> json,
                                   std::chrono::milliseconds timeout, std::size_t body_limit) {
  auto url = parse_url(url_text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->has_credentials() ||
      url->host.empty()) {
    return err(FetchError::invalid_url);
  }
  std::string target = url->path.empty() ? "/" : url->path;
  if (url->query) target += "?" + *url->query;

  Outcome outcome;
  asio::io_context io;
  asio::co_spawn(io, fetch(*url, target, headers, std::move(json), body_limit, outcome),
                 asio::detached);
  // Returns when the coroutine ends or the time is up. An unfinished coroutine is destroyed with
  // `io`, which is declared after `outcome` and so goes first.
  io.run_for(timeout);
  if (!outcome.done) return err(FetchError::timeout);
  // An HTTP status such as 404 or 500 is still a reply, not an error.
  if (!outcome.reply) return err(outcome.error);
  return std::move(*outcome.reply);
}

}  // namespace

Result<HttpReply, FetchError> http_get(const std::string& url, const Headers& headers,
                                       std::chrono::milliseconds timeout, std::size_t body_limit) {
  return send(url, headers, std::nullopt, timeout, body_limit);
}

Result<HttpReply, FetchError> http_post(const std::string& url, const Headers& headers,
                                        const std::string& json, std::chrono::milliseconds timeout,
                                        std::size_t body_limit) {
  // Even an empty string is a present body here, so the request stays a POST.
  return send(url, headers, json, timeout, body_limit);
}

}  // namespace orvak::runtime
