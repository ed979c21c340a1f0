// The API base: what a configured address may be, and its one canonical form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "orvak/encoding.hpp"
#include "orvak/paths.hpp"
#include "orvak/unicode.hpp"
#include "orvak/url.hpp"

namespace orvak {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool forbidden_in_base(char32_t c) {
  return c <= 0x20 || c == U'\\' || (c >= 0x7F && c <= 0x9F);
}

// Dot segments (also escaped) and escaped separators would make the base mean a
// different place than it says.
bool segment_allowed(std::string_view segment) {
  std::string lowered = ascii_lower(segment);
  std::string decoded;
  for (std::size_t i = 0; i < lowered.size();) {
    if (lowered.compare(i, 3, "%2e") == 0) {
      decoded += '.';
      i += 3;
    } else {
      decoded += lowered[i++];
    }
  }
  if (decoded == "." || decoded == "..") return false;
  return decoded.find("%2f") == std::string::npos && decoded.find("%5c") == std::string::npos;
}

bool loopback_host(const Url& url) {
  switch (url.host_kind) {
    case HostKind::domain:
      return url.host == "localhost";
    case HostKind::ipv4:
      return (url.ipv4 >> 24) == 127;
    case HostKind::ipv6:
      return url.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

// The canonical form up to the removal of a "/v1" suffix, which is the caller's.
struct Candidate {
  std::string origin;  // scheme "://" host
  std::string path;    // "" or "/" and the escaped path, trailing "/" removed
  std::string text() const { return origin + path; }
};

std::optional<Candidate> canonical_candidate(std::string_view configured) {
  auto sep = configured.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = ascii_lower(configured.substr(0, sep));
  std::string_view rest = configured.substr(sep + 3);
  if (!normalize_base(scheme + "://" + std::string(rest))) return std::nullopt;

  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

  auto host_bytes = decode_percent(authority);
  if (!host_bytes) return std::nullopt;
  auto host_chars = decode_utf8(*host_bytes);
  if (!host_chars) return std::nullopt;
  // The whole mapping of each character: its first character alone may name another host
  // (U+0130 is "i" and a combining dot to the URL parser, not "i").
  std::u32string lowered;
  for (char32_t c : *host_chars) lowered += lower_full(c);
  std::string host = encode_utf8(lowered);

  std::string_view default_port = scheme == "https" ? ":443" : ":80";
  if (host.size() >= default_port.size() &&
      host.compare(host.size() - default_port.size(), default_port.size(), default_port) == 0) {
    host.resize(host.size() - default_port.size());
  }
  while (!host.empty() && host.back() == ':') host.pop_back();
  host = go_escape(host, "!$&'()*+,;=:[]<>\"");

  auto path_bytes = decode_percent(path);
  if (!path_bytes) return std::nullopt;
  // The escaped host holds no "/", so removing trailing ones stops at its end.
  std::string escaped_path = "/";
  escaped_path += go_escape(*path_bytes, "$&+,/:;=@");
  while (!escaped_path.empty() && escaped_path.back() == '/') escaped_path.pop_back();
  return Candidate{scheme + "://" + host, std::move(escaped_path)};
}

// Where a URL leads as the URL parser reads it: scheme, host, port, and the path's bytes
// with its escapes decoded and its trailing "/" removed.
struct Place {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  auto path = decode_percent(url->path);
  if (!path) return std::nullopt;
  while (!path->empty() && path->back() == '/') path->pop_back();
  return Place{url->scheme, url->host, url->port, std::move(*path)};
}

}  // namespace

std::optional<std::string> configured_api_base(std::string_view configured) {
  auto candidate = canonical_candidate(configured);
  if (!candidate) return std::nullopt;
  // One "/v1" goes from the end of the path; a host called "v1" keeps its name.
  std::string path = candidate->path;
  if (path.ends_with("/v1")) path.resize(path.size() - 3);
  std::string base = candidate->origin + path;
  if (!normalize_base(base)) return std::nullopt;

  // The base must lead where the configured address does, less its "/v1": the service's
  // identity cannot rest on a rule that names another host or path.
  const std::size_t sep = configured.find("://");
  auto named =
      place_of(ascii_lower(configured.substr(0, sep)) + std::string(configured.substr(sep)));
  auto leads = place_of(base);
  if (!named || !leads) return std::nullopt;
  if (path.size() != candidate->path.size()) {
    if (!named->path.ends_with("/v1")) return std::nullopt;
    named->path.resize(named->path.size() - 3);
  }
  if (*named != *leads) return std::nullopt;
  return base;
}

bool is_canonical_api_base(std::string_view base) {
  if (!normalize_base(base)) return false;
  auto candidate = canonical_candidate(base);
  return candidate && candidate->text() == base;
}

bool normalize_base(std::string_view candidate) {
  auto sep = candidate.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = candidate.substr(0, sep);
  if (scheme != "http" && scheme != "https") return false;

  auto chars = decode_utf8(candidate);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (forbidden_in_base(c)) return false;
  }

  std::string_view rest = candidate.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::size_t start = 0;
  while (true) {
    auto end = path.find('/', start);
    if (!segment_allowed(
            path.substr(start, end == std::string_view::npos ? path.npos : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (path.find("//") != std::string_view::npos || (!path.empty() && path.front() == '/')) {
    return false;
  }

  auto url = parse_url(candidate);
  if (!url || url->host_kind == HostKind::none || url->query || url->fragment ||
      url->has_credentials()) {
    return false;
  }
  if (url->scheme == "http" && !loopback_host(*url)) return false;
  return true;
}

}  // namespace orvak
