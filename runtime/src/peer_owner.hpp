#pragma once
// Which account owns the other end of a TCP connection made on this machine, as the
// kernel's socket table tells it.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvak::runtime {

// An IPv4 connection as this end sees it: addresses as in sin_addr.s_addr, ports in
// host order.
struct TcpEnds {
  in_addr_t local_address = 0;
  std::uint16_t local_port = 0;
  in_addr_t peer_address = 0;
  std::uint16_t peer_port = 0;
};

// The owner of the peer's socket in the text of /proc/net/tcp or /proc/net/tcp6: the
// socket whose own end is our peer and whose remote end is us. None when no such socket
// holds an owner, or when sockets that match disagree.
std::optional<uid_t> peer_owner_in_table(std::string_view table, const TcpEnds& ends);

// The same asked of the socket diagnostics netlink interface; none when it cannot tell.
std::optional<uid_t> peer_owner_by_sock_diag(const TcpEnds& ends);
// The same from /proc/net/tcp, then /proc/net/tcp6 (IPv4 peers on IPv6 sockets).
std::optional<uid_t> peer_owner_by_proc(const TcpEnds& ends);

// The owner of the peer of this connected IPv4 socket: socket diagnostics first, the
// /proc tables where those are not available. None when neither can tell.
std::optional<uid_t> peer_owner(int socket_fd);

}  // namespace orvak::runtime
