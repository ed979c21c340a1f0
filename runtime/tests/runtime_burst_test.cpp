// Bursts of calls at once against a healthy runtime: every one is answered, none is
// turned away as if the runtime were gone.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "client/client.hpp"
#include "instance.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

constexpr int kBurst = 512;

int system_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int value = 0;
  return in >> value ? value : SOMAXCONN;
}

// Connects without waiting; false when the listen queue is full.
bool queue_connection(const std::filesystem::path& socket_path, std::vector<int>& open) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    ::close(fd);
    if (error != EAGAIN) ADD_FAILURE() << "connect: " << std::strerror(error);
    return false;
  }
  open.push_back(fd);
  return true;
}

TEST(RuntimeListenQueue, HoldsAsManyWaitingCallsAsTheSystemAllows) {
  TempDir home;
  auto state = home.path() / "state";
  std::filesystem::create_directory(state);
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  auto claimed = Instance::claim(state);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  int listener = claimed->take_listener();
  // Nobody accepts: every connection waits in the queue.
  const int room = std::min(kBurst, system_backlog());
  std::vector<int> open;
  for (int i = 0; i < room; ++i) {
    if (!queue_connection(claimed->socket_path(), open)) break;
  }
  EXPECT_EQ(static_cast<int>(open.size()), room);
  for (int fd : open) ::close(fd);
  ::close(listener);
}

TEST(ClientBurst, AllCallsInFlightAtOnceAreAnswered) {
  RuntimeProcess runtime;
  const std::string token = seed_token(runtime.database(), 3600);
  ASSERT_TRUE(runtime.start()) << runtime.log();

  tolvi::Client client =
      tolvi::Client::from_parts(runtime.state_dir(), std::string(kApiBase), nullptr);
  // A shared machine may be slow; the deadline is not what this test is about.
  client.set_timeout_scale(12);
  boost::asio::io_context context;
  std::map<std::string, int> outcomes;
  std::mutex mutex;
  for (int i = 0; i < kBurst; ++i) {
    tolvi::Call call;
    call.method = "GET";
    call.path = "/v1/me";
    call.token = token;
    boost::asio::co_spawn(
        context,
        [&, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
          auto result = co_await client.send(std::move(call));
          std::string outcome = result ? "ok" : result.error().code;
          std::lock_guard lock(mutex);
          ++outcomes[outcome];
        },
        boost::asio::detached);
  }
  // Several threads, as the program runs its calls.
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { context.run(); });
  for (auto& t : workers) t.join();
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"ok", kBurst}}));
}

}  // namespace
}  // namespace orvak::runtime::test
