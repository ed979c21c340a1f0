#include "peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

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

// An IPv6 socket connected over IPv4 shows its addresses as ::ffff:a.b.c.d.
bool same_address(unsigned family, const __be32 (&words)[4], in_addr_t address) {
  if (family == AF_INET) return words[0] == address;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
         words[3] == address;
}

bool is_peer(const inet_diag_msg& found, const TcpEnds& ends) {
  return found.id.idiag_sport == htons(ends.peer_port) &&
         found.id.idiag_dport == htons(ends.local_port) &&
         same_address(found.idiag_family, found.id.idiag_src, ends.peer_address) &&
         same_address(found.idiag_family, found.id.idiag_dst, ends.local_address);
}

Fd open_netlink() {
  return Fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
}

}  // namespace

PeerLookup::PeerLookup() : netlink_(open_netlink()) {}

std::optional<uid_t> PeerLookup::owner(const TcpEnds& ends) {
  if (netlink_.get() < 0) netlink_ = open_netlink();
  if (netlink_.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  std::uint32_t sequence = ++sequence_;
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  // The kernel's lookup of an IPv4 connection finds IPv6 sockets connected over IPv4 too.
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
  if (::sendto(netlink_.get(), &message, sizeof(message), MSG_DONTWAIT,
               reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
    // Opened afresh for the next lookup.
    netlink_.reset();
    return std::nullopt;
  }
  // The answer is queued by the time sendto returns; answers to earlier lookups that were
  // given up are passed over by their sequence number.
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  for (int reads = 0; reads < 8; ++reads) {
    ssize_t got = ::recv(netlink_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
    if (got <= 0) return std::nullopt;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != sequence) continue;
      // Otherwise an error answer: no such socket, or no diagnostics for TCP here.
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (!is_peer(*found, ends) || !owned_state(found->idiag_state) || found->idiag_inode == 0) {
        return std::nullopt;
      }
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
  return std::nullopt;
}

std::optional<uid_t> PeerLookup::owner_of(int socket_fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_size = sizeof(local);
  socklen_t peer_size = sizeof(peer);
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  // A peer that closed or reset its end before it was looked at: nothing to answer.
  char byte = 0;
  ssize_t peeked = ::recv(socket_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    return std::nullopt;
  }
  return owner(TcpEnds{local.sin_addr.s_addr, ntohs(local.sin_port), peer.sin_addr.s_addr,
                       ntohs(peer.sin_port)});
}

}  // namespace orvak::runtime
