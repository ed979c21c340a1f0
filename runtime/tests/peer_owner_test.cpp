// Finding the account behind the other end of a loopback TCP connection: live
// connections of this account, IPv4 and over IPv4 from an IPv6 socket, of another
// account, and peers that are already gone.

#include "peer_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace orvak::runtime {
namespace {

constexpr uid_t kOtherAccount = 65534;

in_addr_t address(const char* text) {
  return ::inet_addr(text);
}

// A listening socket on 127.0.0.1 and a way to accept one connection within a bound.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(at);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(at.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int accept_one() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A connection to the listener from this source address, from an IPv4 socket or from an
// IPv6 one (dual stack, the addresses IPv4-mapped).
int connect_from(const char* source, std::uint16_t port, bool dual_stack = false) {
  if (dual_stack) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto mapped = [](const char* v4, std::uint16_t at) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(at);
      std::string text = std::string("::ffff:") + v4;
      ::inet_pton(AF_INET6, text.c_str(), &a.sin6_addr);
      return a;
    };
    sockaddr_in6 from = mapped(source, 0);
    sockaddr_in6 to = mapped("127.0.0.1", port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = address(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TcpEnds ends_of(int accepted) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t size = sizeof(local);
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &size);
  size = sizeof(peer);
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &size);
  return TcpEnds{local.sin_addr.s_addr, ntohs(local.sin_port), peer.sin_addr.s_addr,
                 ntohs(peer.sin_port)};
}

TEST(PeerOwner, AConnectionOfThisAccountIsFoundAsOursAndAGoneOneAsNobodys) {
  Listener listener;
  PeerLookup lookup;
  struct Case {
    const char* title;
    bool dual_stack;
    // What the peer does before it is looked up: nothing, close, or reset.
    enum { stays, closes, resets } peer;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"an IPv4 socket", false, Case::stays, ::geteuid()},
      {"an IPv6 socket connected over IPv4", true, Case::stays, ::geteuid()},
      {"an IPv4 socket closed at once", false, Case::closes, std::nullopt},
      {"an IPv6 socket closed at once", true, Case::closes, std::nullopt},
      {"an IPv4 socket reset at once", false, Case::resets, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    int client = connect_from("127.0.0.2", listener.port(), c.dual_stack);
    ASSERT_GE(client, 0);
    int accepted = listener.accept_one();
    ASSERT_GE(accepted, 0);
    if (c.peer == Case::resets) {
      linger no_linger{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
    }
    if (c.peer != Case::stays) {
      ::close(client);
      client = -1;
      // The close has reached this end once it reads as such.
      pollfd closed{accepted, POLLIN, 0};
      EXPECT_EQ(::poll(&closed, 1, 10000), 1);
    }
    EXPECT_EQ(lookup.owner_of(accepted), c.owner);
    if (c.peer == Case::stays) {
      // The same asked of the connection's ends; a peer that is not there has no owner.
      TcpEnds ends = ends_of(accepted);
      EXPECT_EQ(lookup.owner(ends), c.owner);
      ends.peer_port = static_cast<std::uint16_t>(ends.peer_port ^ 1);
      EXPECT_EQ(lookup.owner(ends), std::nullopt);
    }
    ::close(accepted);
    if (client >= 0) ::close(client);
  }
}

TEST(PeerOwner, AnotherAccountsConnectionIsFoundAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  Listener listener;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork: drop to the other account, connect, and hold
    // the connection until the parent closes its end.
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
        ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0) {
      ::_exit(3);
    }
    int fd = connect_from("127.0.0.3", listener.port());
    if (fd < 0) ::_exit(4);
    char byte = 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
    while (::read(fd, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  bool connected = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  int accepted = connected ? listener.accept_one() : -1;
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) {
    EXPECT_EQ(PeerLookup().owner_of(accepted), kOtherAccount);
    ::close(accepted);
  } else {
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvak::runtime
