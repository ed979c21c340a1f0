#pragma once
// The private socket's HTTP/1.1 server: the peer must be this user; requests on one
// connection are answered in turn (keep-alive) until the client closes or asks to;
// malformed, oversized or stalled requests get a status and a code, never a hang.
//
// Memory is bounded by design: at most 512 connections (fewer under a low descriptor
// limit), each holding a header of at most 64 KiB and a read buffer of about as much
// (64 MiB in all). A body longer than its route takes gets 413 before it is read. Every
// request takes request_cost() of the kHeldBytes budget (96 MiB): its body and the
// document parsed from it, at least kRequestShare, and keeps it while its answer is
// written. Large requests leave a share free for every connection (32 MiB), so small
// calls never wait on them. A request that does not fit gets 503 "runtime_busy" before
// any work is done; an answer is always sent and counted, so a budget overdrawn by
// answers turns new requests away until they are written. Headers, bodies, parsed
// documents and answers together stay near 160 MiB plus the answers of requests in
// flight. Once no request holds any of the budget, what large ones left with the
// allocator is given back to the system.
//
// When every connection is taken, one that says nothing is closed to make room, the one
// that came first: new and silent, or with its header still unfinished, for
// kSilenceGrace. One that has sent a whole header is never closed for room, nor one whose
// answer was read while its next request is awaited (the program's request after its
// probe): they hold their slot until answered or until their idle time ends. So
// connections that say nothing cannot keep a call out for long: it waits about
// kSilenceGrace for each table's worth of them queued ahead of it. Connections that keep
// sending whole requests, or hold one open after an answer, hold their slots as calls do.
//
// Each connection lives on one of a few event loops, each run by one thread, so that
// its reads, writes and quick answers (the probe, local reads) never change threads.
// Other requests, which may write or wait on a provider, go to a pool of their own.

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "connection_limits.hpp"
#include "router.hpp"

namespace orvak::runtime {

inline constexpr std::chrono::milliseconds kSilenceGrace{1000};
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
inline constexpr std::size_t kHeldBytes = 96 * 1024 * 1024;
inline constexpr std::size_t kRequestShare = 64 * 1024;
// A parsed JSON document takes at most about 30 bytes for each byte of its text (an
// array of empty objects: three bytes of text, ninety of memory for each).
inline constexpr std::size_t kParsedBytesPerByte = 32;

// What a request with a body of this length may hold: the body, its parsed document,
// and never less than kRequestShare.
constexpr std::size_t request_cost(std::size_t body_length) {
  return std::max(kRequestShare, body_length * (1 + kParsedBytesPerByte));
}

class HttpServer {
 public:
  // Takes over a listening UNIX-domain socket; starts its event loops and handler pool.
  HttpServer(Router& router, int listening_fd, std::size_t max_connections = 512,
             std::size_t loop_threads = 4, std::size_t handler_threads = 16);
  ~HttpServer();
  void start();
  void stop();

  // How long a connection may stay idle or take to send one request.
  void set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ = timeout; }

  using Socket = boost::asio::local::stream_protocol::socket;
  using Connections = ConnectionTable<Socket>;

 private:
  struct Loop {
    std::atomic<std::size_t> connections{0};  // before the context, which may end sessions
    boost::asio::io_context context{1};
  };
  static std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count);
  // The loop with the fewest connections; the accepting one when it has none, as a
  // connection that stays there starts without waking another thread.
  Loop& quietest_loop();

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> session(std::shared_ptr<Socket> socket, ConnectionSlots::Id id,
                                       Loop& loop);
  boost::asio::awaitable<ApiResponse> answer(ApiRequest& request);
  void give_back_memory_when_idle();

  using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // Declared first: the loops outlive everything that their handlers hold.
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<Work> work_;
  std::vector<std::thread> threads_;
  Router& router_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  boost::asio::thread_pool handlers_;
  std::chrono::milliseconds idle_timeout_{30000};
  Connections connections_;
  std::shared_ptr<ByteBudget> held_bytes_ = std::make_shared<ByteBudget>(kHeldBytes);
  // Kept free of large requests: a small one on every connection always fits.
  std::size_t small_requests_;
  // A request, or an answer made for one, larger than kRequestShare was held since memory
  // was last given back.
  std::atomic<bool> large_since_trim_{false};
};

}  // namespace orvak::runtime
