#pragma once
// The host parser of the URL parser: domains (UTS-46), IPv4, IPv6 and opaque hosts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvak/url.hpp"

namespace orvak::url_detail {

struct Host {
  HostKind kind = HostKind::none;
  std::string serialized;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// `input` is the host as written (still percent-encoded); `special` selects domain
// parsing over opaque-host parsing. None on failure.
std::optional<Host> parse_host(std::string_view input, bool special);

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);
std::string serialize_ipv4(std::uint32_t address);

}  // namespace orvak::url_detail
