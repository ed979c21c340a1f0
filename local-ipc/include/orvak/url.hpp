#pragma once
// URL parsing and serialisation after the WHATWG URL Standard, without a base URL.
// RFC 3986 parsers answer differently on cases that matter here ("http://127.1" is
// loopback, "https://api%3A443" is refused), hence our own.
//
// Special schemes: http, https, ws, wss and ftp. "file" URLs are refused (none): the
// program never needs them and their drive-letter rules are a parser of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak {

enum class HostKind {
  none,    // no host at all (e.g. "mailto:x")
  domain,  // a domain after UTS-46 processing
  ipv4,
  ipv6,
  opaque,  // the host of a non-special URL
  empty,   // an empty host of a non-special URL ("foo://")
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;  // empty when absent
  HostKind host_kind = HostKind::none;
  std::string host;                     // serialised host: domain, "1.2.3.4", "[::1]", opaque
  std::uint32_t ipv4 = 0;               // when host_kind == ipv4
  std::array<std::uint16_t, 8> ipv6{};  // when host_kind == ipv6
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  // Serialised path ("/a/b", or an opaque path such as "x" of "mailto:x"), as the
  // "pathname" getter gives it: href adds "/." where a hostless path starts with "//".
  std::string path;
  bool opaque_path = false;             // "mailto:x", "javascript:..."
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The URL serializer: the "href".
  std::string href() const;
};

// Parses an absolute URL given as UTF-8; none on validation failure (including input
// that is not valid UTF-8).
std::optional<Url> parse_url(std::string_view input);

// The scheme's default port (80 for http, 443 for https...); none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace orvak
