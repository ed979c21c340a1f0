// The private socket's server and the approval page in this process, where their
// time-outs can be short and their descriptors can run out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <mutex>
#include <thread>

#include "approval_page.hpp"
#include "http_server.hpp"
#include "router.hpp"
#include "services.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

namespace asio = boost::asio;

int listen_unix(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The private socket's server and the approval page, as the daemon runs them.
class Servers {
 public:
  explicit Servers(std::chrono::milliseconds idle_timeout, std::size_t max_connections = 512)
      : store_(dir_.path() / "runtime.sqlite3", "Test Owner"),
        services_(store_, RuntimeConfig{"instance-1", ::getpid()}),
        router_(services_),
        work_(asio::make_work_guard(io_)),
        page_(io_, store_) {
    listener_ = listen_unix(socket_path());
    EXPECT_GE(listener_, 0);
    server_ = std::make_unique<HttpServer>(router_, listener_, max_connections, 2);
    server_->set_idle_timeout(idle_timeout);
    EXPECT_FALSE(page_.listen(0).has_value());
    server_->start();
    page_.start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Servers() {
    server_->stop();
    page_.stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::filesystem::path socket_path() const { return dir_.path() / "daemon.sock"; }
  std::uint16_t approval_port() const { return page_.port(); }
  int listener() const { return listener_; }

 private:
  TempDir dir_;
  Store store_;
  Services services_;
  Router router_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  ApprovalPage page_;
  std::unique_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
  int listener_ = -1;
};

TEST(RuntimeServer, StalledRequestsGetATimeoutStatus) {
  Servers servers(std::chrono::milliseconds(300));
  struct Case {
    const char* title;
    std::string sent;
  };
  const Case cases[] = {
      {"a body shorter than its length",
       "POST /local/v1/sync HTTP/1.1\r\nHost: orvak\r\nContent-Type: application/json\r\n"
       "Content-Length: 100\r\n\r\n{\"a\":"},
      {"half a header", "GET /local/v1/info HTTP/1.1\r\nHost: orvak\r\n"},
      {"half a request line", "GET /local/v1/in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto connection = RawConnection::unix_socket(servers.socket_path());
    ASSERT_TRUE(connection.send(c.sent));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_EQ(answer->error_code(), "request_timeout");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer());
  }

  // Idle between two requests is no stalled request: the connection just ends.
  auto idle = RawConnection::unix_socket(servers.socket_path());
  ASSERT_TRUE(idle.send(build_request("GET", "/local/v1/info", {}, "")));
  auto probe = idle.read_response();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_TRUE(idle.closed_by_peer());
}

// The idle time counts from the last answer, not from when the connection opened.
TEST(RuntimeServer, ConnectionsInUseOutliveTheIdleTime) {
  // Gaps far below the idle time, so that a loaded machine's stalls do not reach it.
  const auto idle = std::chrono::milliseconds(2000);
  Servers servers(idle);
  auto connection = RawConnection::unix_socket(servers.socket_path());
  auto opened = std::chrono::steady_clock::now();
  int answered = 0;
  while (std::chrono::steady_clock::now() - opened < 2 * idle) {
    ASSERT_TRUE(connection.send(build_request("GET", "/local/v1/info", {}, "")));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer) << "after " << answered << " answers";
    EXPECT_EQ(answer->status, 200);
    ++answered;
    std::this_thread::sleep_for(idle / 8);
  }
  // Left alone, it is closed after the idle time.
  EXPECT_TRUE(connection.closed_by_peer());
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The listening socket of this process bound to this loopback port.
int tcp_listener(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
      return fd;
    }
  }
  return -1;
}

// A listener whose accept keeps failing (here: shut down for reading, so it stays
// readable and every accept fails, as when descriptors run out) must not make its loop
// spin. Running out of descriptors itself cannot be staged in a sanitizer build, whose
// checks need descriptors of their own.
TEST(RuntimeServer, ApprovalPagePausesAfterAcceptErrors) {
  Servers servers(std::chrono::seconds(30));
  int fd = tcp_listener(servers.approval_port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double used = cpu_seconds() - before;
  EXPECT_LT(used, 0.3);
}

TEST(RuntimeServer, ConnectionsKeptOpenMakeRoomNotNewOnes) {
  Servers servers(std::chrono::seconds(30), 2);
  std::string probe = build_request("GET", "/local/v1/info", {}, "");
  // The first says nothing yet; the second has had its answer and waits for more.
  auto fresh = RawConnection::unix_socket(servers.socket_path());
  auto kept = RawConnection::unix_socket(servers.socket_path());
  ASSERT_TRUE(kept.send(probe));
  ASSERT_TRUE(kept.read_response());
  // A third call needs a slot: the kept connection gives it up.
  auto third = RawConnection::unix_socket(servers.socket_path());
  ASSERT_TRUE(third.send(probe));
  auto answer = third.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(kept.closed_by_peer());
  // The first one's request still gets its answer.
  ASSERT_TRUE(fresh.send(probe));
  answer = fresh.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// Callers, idle connections and a flood of the approval page at once, with few slots:
// every call is answered, idle connections make room, nothing races.
TEST(RuntimeServerConcurrency, CallsAreAnsweredWhileIdleConnectionsAreClosedForRoom) {
  Servers servers(std::chrono::seconds(30), 8);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::mutex mutex;
  std::vector<std::string> failures;

  std::vector<std::thread> threads;
  // Opens connections to both listeners and leaves them idle, again and again.
  for (int h = 0; h < 2; ++h) {
    threads.emplace_back([&, h] {
      while (!done) {
        std::vector<RawConnection> held;
        for (int i = 0; i < 6; ++i) {
          // Some connections say nothing yet, some are kept open after one answer.
          held.push_back(RawConnection::unix_socket(servers.socket_path()));
          if (i % 2 == 0) {
            held.back().send(build_request("GET", "/local/v1/info", {}, ""));
            held.back().read_response();
          }
          held.push_back(RawConnection::tcp_loopback(servers.approval_port(),
                                                     "127.0.0." + std::to_string(2 + h)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::vector<std::thread> callers;
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        auto connection = RawConnection::unix_socket(servers.socket_path());
        bool sent = connection.send(build_request("GET", "/local/v1/info", {}, ""));
        auto answer = connection.read_response();
        if (answer && answer->status == 200) {
          ++answered;
        } else {
          std::lock_guard<std::mutex> lock(mutex);
          failures.push_back(
              std::string(connection.connected() ? "connected" : "no connection") +
              (sent ? ", sent" : ", not sent") +
              (answer ? ", status " + std::to_string(answer->status) : ", no answer"));
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(answered.load(), 6 * 15);
}

}  // namespace
}  // namespace orvak::runtime::test
