#pragma once
// What every API base must be, checked against the URL parser: for one configured value,
// the first property its base breaks, or none. The fuzz harness and the unit test that
// replays the kept corpora share it.

#include <optional>
#include <string>
#include <string_view>

#include "orvak/encoding.hpp"
#include "orvak/paths.hpp"
#include "orvak/url.hpp"

namespace orvak::properties {

inline bool api_base_loopback(const Url& url) {
  switch (url.host_kind) {
    case HostKind::domain:
      return url.host == "localhost";
    case HostKind::ipv4:
      return (url.ipv4 >> 24) == 127;
    case HostKind::ipv6:
      return url.host == "[::1]";
    default:
      return false;
  }
}

// The path's bytes as the parser gives them, escapes decoded, trailing "/" removed.
inline std::optional<std::string> api_base_plain_path(const Url& url) {
  auto path = decode_percent(url.path);
  if (path)
    while (!path->empty() && path->back() == '/') path->pop_back();
  return path;
}

inline std::optional<std::string> api_base_fault(std::string_view input) {
  if (is_canonical_api_base(input)) {
    if (!normalize_base(input)) return "a canonical base passes the structural check";
    if (configured_api_base(std::string(input) + "/v1") != input)
      return "a canonical base's \"/v1\" address canonicalises to it";
  }
  const auto base = configured_api_base(input);
  if (!base) return std::nullopt;
  const auto url = parse_url(*base);
  if (!url) return "a base parses as a URL";
  if (url->host_kind == HostKind::none || url->host.empty()) return "a base keeps a host";
  if (url->scheme != "https" && !(url->scheme == "http" && api_base_loopback(*url)))
    return "plain http only to this computer";
  if (!is_canonical_api_base(*base)) return "the runtime takes every base it is sent";
  if (configured_api_base(*base + "/v1") != base)
    return "a base's own \"/v1\" address canonicalises to the base";

  // Agreement: the base leads where the parser reads the configured value to lead.
  const auto named = parse_url(input);
  if (!named) return "the parser accepts every configured value that gives a base";
  if (named->scheme != url->scheme || named->host != url->host || named->port != url->port)
    return "the base names the configured host and port";
  auto named_path = api_base_plain_path(*named);
  const auto base_path = api_base_plain_path(*url);
  if (!named_path || !base_path) return "paths decode";
  if (named_path->ends_with("/v1")) named_path->resize(named_path->size() - 3);
  if (*named_path != *base_path) return "the base keeps the configured path less one \"/v1\"";

  // Idempotence: a base whose path does not itself end in "/v1" configures to itself.
  if (!base_path->ends_with("/v1") && configured_api_base(*base) != base)
    return "a base configured again gives itself";
  return std::nullopt;
}

}  // namespace orvak::properties
