#pragma once
// The private socket's HTTP/1.1 server: the peer must be this user; requests on one
// connection are answered in turn (keep-alive) until the client closes or asks to;
// malformed, oversized or stalled requests get a status and a code, never a hang.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>

#include "router.hpp"

namespace orvak::runtime {

inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

class HttpServer {
 public:
  // Takes over a listening UNIX-domain socket. Handlers run on a pool of their own.
  HttpServer(boost::asio::io_context& io, Router& router, int listening_fd,
             std::size_t handler_threads = 16);
  ~HttpServer();
  void start();
  void stop();

  // How long a connection may stay idle or take to send one request.
  void set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ = timeout; }

 private:
  boost::asio::io_context& io_;
  Router& router_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  boost::asio::thread_pool handlers_;
  std::chrono::milliseconds idle_timeout_{30000};
};

}  // namespace orvak::runtime
