// Finding the account behind the other end of a loopback TCP connection: the kernel's
// socket table as text, and live connections of this account and of another.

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

// Our end 127.0.0.1:8080 (1F90), the peer 127.0.0.2:40000 (9C40), as a little-endian
// kernel prints them.
const TcpEnds kEnds{address("127.0.0.1"), 8080, address("127.0.0.2"), 40000};
const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kListener =
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4101 1 0000000000000000 100 0 0 10 0\n";
// Our own accepted socket: its owner is this runtime, never the answer.
const std::string kOurEnd =
    "   1: 0100007F:1F90 0200007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "4102 1 0000000000000000 20 4 30 10 -1\n";

std::string peer_line(const std::string& local, const std::string& remote, const char* state,
                      const char* uid, const char* inode) {
  return std::string("   2: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(PeerOwner, TheSocketTableGivesThePeersOwnerOrNothing) {
  const std::string peer = "0200007F:9C40";
  const std::string us = "0100007F:1F90";
  const std::string mapped_peer = "0000000000000000FFFF00000200007F:9C40";
  const std::string mapped_us = "0000000000000000FFFF00000100007F:1F90";
  struct Case {
    const char* title;
    std::string table;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"the peer's socket beside ours and the listener",
       kHeader + kListener + kOurEnd + peer_line(peer, us, "01", "1000", "5120"), 1000},
      {"only our own end is listed", kHeader + kListener + kOurEnd, std::nullopt},
      {"an empty table", "", std::nullopt},
      {"an IPv4 peer on an IPv6 socket",
       kHeader + peer_line(mapped_peer, mapped_us, "01", "1000", "5120"), 1000},
      {"an IPv6 address that is not an IPv4 one",
       kHeader +
           peer_line("00000000000000000000000002000000:9C40", mapped_us, "01", "1000", "5120"),
       std::nullopt},
      {"the peer's address on another port",
       kHeader + peer_line("0200007F:9C41", us, "01", "1000", "5120"), std::nullopt},
      {"the peer's end connected to another port of ours",
       kHeader + peer_line(peer, "0100007F:1F91", "01", "1000", "5120"), std::nullopt},
      {"the same ports from another address",
       kHeader + peer_line("0300007F:9C40", us, "01", "1000", "5120"), std::nullopt},
      {"a peer closing its end still has its owner",
       kHeader + peer_line(peer, us, "04", "1000", "5120"), 1000},
      {"waiting out its close, owned by nobody", kHeader + peer_line(peer, us, "06", "0", "0"),
       std::nullopt},
      {"closed by its process, held by no file", kHeader + peer_line(peer, us, "05", "1000", "0"),
       std::nullopt},
      {"two sockets that disagree",
       kHeader + peer_line(peer, us, "01", "1000", "5120") +
           peer_line(peer, us, "01", "1001", "5121"),
       std::nullopt},
      {"malformed lines around the peer's are passed over",
       kHeader + "   2: 0200007F:9C40 0100007F:1F90 01\n" +
           peer_line("ZZ00007F:9C40", us, "01", "7", "5119") +
           peer_line("200007F:9C40", us, "01", "7", "5118") +
           peer_line(peer, us, "01", "-5", "5117") + peer_line(peer, us, "01", "1000", "5120"),
       1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(peer_owner_in_table(c.table, kEnds), c.owner);
  }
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

int connect_from(const char* source, std::uint16_t port) {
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

void expect_owner_every_way(int accepted, std::optional<uid_t> owner) {
  TcpEnds ends = ends_of(accepted);
  EXPECT_EQ(peer_owner_by_sock_diag(ends), owner);
  EXPECT_EQ(peer_owner_by_proc(ends), owner);
  EXPECT_EQ(peer_owner(accepted), owner);
}

TEST(PeerOwner, AConnectionOfThisAccountIsFoundAsOurs) {
  Listener listener;
  int client = connect_from("127.0.0.2", listener.port());
  ASSERT_GE(client, 0);
  int accepted = listener.accept_one();
  ASSERT_GE(accepted, 0);
  expect_owner_every_way(accepted, ::geteuid());
  // A peer that is not there has no owner.
  TcpEnds gone = ends_of(accepted);
  gone.peer_port = static_cast<std::uint16_t>(gone.peer_port ^ 1);
  EXPECT_EQ(peer_owner_by_sock_diag(gone), std::nullopt);
  EXPECT_EQ(peer_owner_by_proc(gone), std::nullopt);
  ::close(accepted);
  ::close(client);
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
    expect_owner_every_way(accepted, kOtherAccount);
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
