// The private socket's server and the approval page in this process, where their
// time-outs can be short and their descriptors can run out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "support/servers.hpp"

namespace {

// Heap bytes in use in this process and their peak, as its operator new counts them: the
// same in every build, whatever allocator a sanitizer puts underneath.
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  std::size_t now = heap_in_use += malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  heap_in_use -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace orvak::runtime::test {
namespace {

std::vector<std::size_t> readable(std::vector<RawConnection>& connections, std::size_t wanted,
                                  std::chrono::seconds limit) {
  std::vector<std::size_t> ready;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto settled = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < std::min(deadline, settled)) {
    std::vector<pollfd> fds;
    for (auto& c : connections) fds.push_back(pollfd{c.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    ready.clear();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP)) ready.push_back(i);
    }
    if (ready.size() >= wanted && settled == std::chrono::steady_clock::time_point::max()) {
      settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
  }
  return ready;
}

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

// Room for a new connection is made by closing one that says nothing, silent or with an
// unfinished header, once it has had the time a request takes to come. Never one in the
// middle of its body, nor one whose answer was read while its next request is on its way
// (the program's request after its probe).
TEST(RuntimeServer, OnlyConnectionsThatSayNothingMakeRoom) {
  Servers servers(std::chrono::seconds(30), 3);
  std::string info = build_request("GET", "/local/v1/info", {}, "");
  auto call = [&](RawConnection& connection) {
    // Far below the idle time that a connection holding its slot would keep it for.
    connection.set_read_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(connection.send(info));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  };
  auto probed = RawConnection::unix_socket(servers.socket_path());
  call(probed);
  auto body = RawConnection::unix_socket(servers.socket_path());
  ASSERT_TRUE(
      body.send("PUT /local/v1/model HTTP/1.1\r\nHost: orvak\r\nContent-Type: application/json\r\n"
                "Content-Length: 2\r\n\r\n{"));
  auto silent = RawConnection::unix_socket(servers.socket_path());
  std::this_thread::sleep_for(2 * kSilenceGrace);
  // The table is full: the silent one gives way to a header that never ends.
  auto unfinished = RawConnection::unix_socket(servers.socket_path());
  ASSERT_TRUE(
      unfinished.send("GET /local/v1/info HTTP/1.1\r\nX-Long: " + std::string(63 * 1024, 'a')));
  EXPECT_TRUE(silent.closed_by_peer());
  std::this_thread::sleep_for(2 * kSilenceGrace);
  // Which gives way to a call.
  auto newcomer = RawConnection::unix_socket(servers.socket_path());
  call(newcomer);
  EXPECT_TRUE(unfinished.closed_by_peer());
  // The two that said something were kept all along.
  call(probed);
  ASSERT_TRUE(body.send("}"));
  auto answer = body.read_response();
  ASSERT_TRUE(answer);
  // Read whole and handled: what the route makes of an empty model is beside the point.
  EXPECT_NE(answer->status, 408);
}

// Connections of this user that never say anything, far more than the server holds,
// and more opened between calls: each call still gets through at once.
TEST(RuntimeServer, SilentConnectionsDoNotKeepCallsOut) {
  Servers servers(std::chrono::seconds(30), 16);
  std::vector<RawConnection> silent;
  auto open_silent = [&](int count) {
    for (int i = 0; i < count; ++i) {
      silent.push_back(RawConnection::unix_socket(servers.socket_path()));
      ASSERT_TRUE(silent.back().connected());
    }
  };
  open_silent(40);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    open_silent(4);
    auto connection = RawConnection::unix_socket(servers.socket_path());
    // Far below the idle time-out that silent connections would otherwise hold out for.
    connection.set_read_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(connection.send(build_request("GET", "/local/v1/info", {}, "")));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // The first of them were closed to make room.
  EXPECT_TRUE(silent.front().closed_by_peer());
}

TEST(RuntimeServer, LargeBodiesParsedAtOnceStayWithinTheBudget) {
  Servers servers(std::chrono::seconds(30));
  std::string token = seed_token(servers.database(), 3600);
  std::string body = "{\"text\":[{}";
  while (body.size() + 5 <= kPostBody) body += ",{}";
  body += "]}";
  const std::string head =
      "POST /v1/topics/topic_" + std::string(32, 'a') +
      "/messages HTTP/1.1\r\nHost: orvak\r\nConnection: close\r\n"
      "Authorization: Bearer " +
      token + "\r\nx-orvak-api-base: " + kApiBase +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  const std::string most = head + body.substr(0, body.size() - 1);
  const std::string last = body.substr(body.size() - 1);
  std::vector<RawConnection> senders;
  for (int i = 0; i < 48; ++i) senders.push_back(RawConnection::unix_socket(servers.socket_path()));

  std::size_t before = heap_in_use.load();
  heap_peak = before;
  // All but the last byte, then the last bytes together. One turned away at once cannot
  // take the rest of its body.
  for (auto& sender : senders) sender.send(most);
  for (auto& sender : senders) sender.send(last);
  int parsed = 0;
  for (auto& sender : senders) {
    auto answer = sender.read_response();
    ASSERT_TRUE(answer);
    if (answer->status == 400) {
      ++parsed;
    } else {
      EXPECT_EQ(answer->error_code(), "runtime_busy");
    }
  }
  EXPECT_GT(parsed, 0);
  std::size_t grown = heap_peak.load() - before;
  EXPECT_LT(grown, kHeldBytes) << grown / (1024 * 1024) << " MiB";
}

// Large bodies that arrive slowly hold much of the budget; small calls never wait on
// them, however many there are.
TEST(RuntimeServer, HalfSentLargeBodiesLeaveRoomForSmallCalls) {
  Servers servers(std::chrono::seconds(30));
  // Twelve of these would take all of the budget.
  const std::size_t length = kHeldBytes / 12 / (1 + kParsedBytesPerByte);
  ASSERT_LE(length, kPostBody);
  const std::string head = "POST /v1/topics/topic_" + std::string(32, 'a') +
                           "/messages HTTP/1.1\r\nHost: orvak\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n";
  std::vector<RawConnection> senders;
  for (int i = 0; i < 12; ++i) {
    senders.push_back(RawConnection::unix_socket(servers.socket_path()));
    ASSERT_TRUE(senders.back().send(head + "{\"text\":\"" + std::string(4096, 'x')));
  }
  // Some are told at once to come back later, not all.
  auto answered = readable(senders, 1, std::chrono::seconds(30));
  ASSERT_GE(answered.size(), 1u);
  ASSERT_LT(answered.size(), senders.size());
  for (std::size_t i : answered) {
    auto answer = senders[i].read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error_code(), "runtime_busy");
  }
  std::vector<RawConnection> callers;
  for (int i = 0; i < 30; ++i) {
    callers.push_back(RawConnection::unix_socket(servers.socket_path()));
    ASSERT_TRUE(callers.back().send(build_request("GET", "/local/v1/info", {}, "")));
    callers.push_back(RawConnection::unix_socket(servers.socket_path()));
    ASSERT_TRUE(callers.back().send(build_request("PUT", "/v1/conversations/conv_x/read",
                                                  {{"Content-Type", "application/json"}},
                                                  "{\"sequence\":1}")));
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    SCOPED_TRACE(i);
    auto answer = callers[i].read_response();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->error_code(), "runtime_busy");
    EXPECT_NE(answer->status, 503);
  }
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
