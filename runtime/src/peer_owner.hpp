#pragma once
// Which account owns the other end of a TCP connection made on this machine, as the
// kernel's socket lookup tells it: one query for the exact connection, whatever the size
// of the socket tables.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "orvak/fd.hpp"

namespace orvak::runtime {

// An IPv4 connection as this end sees it: addresses as in sin_addr.s_addr, ports in
// host order.
struct TcpEnds {
  in_addr_t local_address = 0;
  std::uint16_t local_port = 0;
  in_addr_t peer_address = 0;
  std::uint16_t peer_port = 0;
};

// One socket-diagnostics netlink socket for many lookups, one at a time. The kernel
// answers a lookup while it takes the request, so none waits.
class PeerLookup {
 public:
  PeerLookup();
  PeerLookup(PeerLookup&&) = default;
  PeerLookup& operator=(PeerLookup&&) = default;

  // The owner of the peer's socket (its own end is our peer, its remote end is us), an
  // IPv4 one or an IPv6 one connected to an IPv4-mapped address. None when the kernel
  // names no owner: no such socket, or one that its process has let go.
  std::optional<uid_t> owner(const TcpEnds& ends);

  // The owner of the peer of this accepted IPv4 socket. A peer that has already closed
  // or reset its end has none, and costs no query.
  std::optional<uid_t> owner_of(int socket_fd);

 private:
  Fd netlink_;
  std::uint32_t sequence_ = 0;
};

}  // namespace orvak::runtime
