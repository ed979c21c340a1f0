/*
 * Runs the socket server and the approval page inside the test process, over one store in a
 * temporary directory. The constructor binds the socket, starts both and then gives the io_context
 * two threads; the destructor stops both before it joins those threads. Tests reach them through
 * the socket path and the approval port, or change the database file directly.
 */
#pragma once
// The private socket's server and the approval page in this process, as the daemon runs
// them, where their time-outs can be short and their connections few.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "approval_page.hpp"
#include "http_server.hpp"
#include "router.hpp"
#include "services.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {

inline int listen_unix(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy leaves out the last byte, so the path always ends in a
  // null.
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
        services_(store_, RuntimeConfig{.instance = "instance-1", .pid = ::getpid()}),
        router_(services_),
        work_(boost::asio::make_work_guard(io_)),
        page_(io_, store_) {
    // EXPECT is used in this body because ASSERT returns from the function, which does not compile
    // in a constructor.
    listener_ = listen_unix(socket_path());
    EXPECT_GE(listener_, 0);
    server_ = std::make_unique<HttpServer>(router_, listener_, max_connections, 2);
    server_->set_idle_timeout(idle_timeout);
    // Port 0 lets the system choose a free port, so tests can run side by side; approval_port()
    // tells which one.
    EXPECT_FALSE(page_.listen(0).has_value());
    server_->start();
    page_.start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Servers() {
    server_->stop();
    page_.stop();
    // Without the guard and with the context stopped, run() returns in both threads. They must be
    // joined here, since destroying a joinable std::thread ends the process.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::filesystem::path socket_path() const { return dir_.path() / "daemon.sock"; }
  std::filesystem::path database() const { return dir_.path() / "runtime.sqlite3"; }
  std::uint16_t approval_port() const { return page_.port(); }
  int listener() const { return listener_; }

 private:
  // Declared first, so it exists before store_ opens its file in it and is removed only after the
  // other members are gone.
  TempDir dir_;
  Store store_;
  Services services_;
  Router router_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  ApprovalPage page_;
  std::unique_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
  int listener_ = -1;
};

}  // namespace orvak::runtime::test
