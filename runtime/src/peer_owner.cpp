#include "peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvak/fd.hpp"

namespace orvak::runtime {

namespace {

// States in which a socket belongs to a process. Sockets waiting out their close
// (TIME_WAIT and the like) and half-open ones report no owner at all.
bool owned_state(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

template <class Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel prints each 32-bit word of an address as the number it is in memory.
bool same_address(std::string_view hex, in_addr_t address) {
  auto word = [&](std::size_t i) { return parse_number<std::uint32_t>(hex.substr(i * 8, 8), 16); };
  if (hex.size() == 8) return word(0) == address;
  if (hex.size() != 32) return false;
  // An IPv4 peer on an IPv6 socket: ::ffff:a.b.c.d.
  return word(0) == 0u && word(1) == 0u && word(2) == htonl(0xffff) && word(3) == address;
}

bool same_end(std::string_view end, in_addr_t address, std::uint16_t port) {
  auto colon = end.rfind(':');
  if (colon == std::string_view::npos || end.size() - colon - 1 != 4) return false;
  return same_address(end.substr(0, colon), address) &&
         parse_number<std::uint16_t>(end.substr(colon + 1), 16) == port;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::optional<uid_t> peer_owner_in_table(std::string_view table, const TcpEnds& ends) {
  std::optional<uid_t> owner;
  while (!table.empty()) {
    auto newline = table.find('\n');
    std::string_view line = table.substr(0, newline);
    table = newline == std::string_view::npos ? std::string_view() : table.substr(newline + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    auto f = fields_of(line);
    if (f.size() < 10) continue;
    if (!same_end(f[1], ends.peer_address, ends.peer_port) ||
        !same_end(f[2], ends.local_address, ends.local_port)) {
      continue;
    }
    auto state = parse_number<unsigned>(f[3], 16);
    auto uid = parse_number<uid_t>(f[7], 10);
    auto inode = parse_number<unsigned long>(f[9], 10);
    if (!state || !uid || !inode || !owned_state(*state) || *inode == 0) continue;
    if (owner && *owner != *uid) return std::nullopt;
    owner = uid;
  }
  return owner;
}

std::optional<uid_t> peer_owner_by_sock_diag(const TcpEnds& ends) {
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket: its own end is our peer, its remote end is us.
  message.request.id.idiag_sport = htons(ends.peer_port);
  message.request.id.idiag_dport = htons(ends.local_port);
  message.request.id.idiag_src[0] = ends.peer_address;
  message.request.id.idiag_dst[0] = ends.local_address;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
    return std::nullopt;
  }
  // The kernel answers a single lookup while it takes the request; the wait is a safeguard.
  pollfd ready{fd.get(), POLLIN, 0};
  if (::poll(&ready, 1, 1000) != 1) return std::nullopt;
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  int left = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != 1 || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    bool same = found->id.idiag_sport == htons(ends.peer_port) &&
                found->id.idiag_dport == htons(ends.local_port) &&
                found->id.idiag_src[0] == ends.peer_address &&
                found->id.idiag_dst[0] == ends.local_address;
    if (!same || !owned_state(found->idiag_state) || found->idiag_inode == 0) return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
  }
  // An error answer: no such socket, or no diagnostics for TCP in this kernel.
  return std::nullopt;
}

std::optional<uid_t> peer_owner_by_proc(const TcpEnds& ends) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto table = read_file(path);
    if (!table) continue;
    if (auto owner = peer_owner_in_table(*table, ends)) return owner;
  }
  return std::nullopt;
}

std::optional<uid_t> peer_owner(int socket_fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_size = sizeof(local);
  socklen_t peer_size = sizeof(peer);
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  TcpEnds ends{local.sin_addr.s_addr, ntohs(local.sin_port), peer.sin_addr.s_addr,
               ntohs(peer.sin_port)};
  if (auto owner = peer_owner_by_sock_diag(ends)) return owner;
  return peer_owner_by_proc(ends);
}

}  // namespace orvak::runtime
