/*
 * Parses an absolute URL into its components and writes them back as normalized text. The parser
 * walks the trimmed input one byte at a time through a state machine; a shared buffer gathers the
 * current piece, and each state stores it, encoded or checked, when its delimiter arrives. Hosts
 * go to the separate host parser, and hierarchical paths are gathered as segments so that dot
 * segments can remove earlier ones. Relative references and file URLs are refused.
 */
#include "orvak/url.hpp"

#include <vector>

#include "orvak/unicode.hpp"
#include "url_host.hpp"

// The basic URL parser without a base URL or state override.

namespace orvak {
namespace {

// Names the component being written, since each one escapes different ASCII characters. The
// special_query and path sets extend query, and userinfo extends path.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and non-ASCII bytes are escaped under every set. Space is left to the individual
  // sets, and c0_control lets it through.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      // The range adds the brackets and the backslash; its last character, the caret, is in the
      // path set already.
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Bytes at or above 0x80 are always in the set, so encoding UTF-8 byte by byte is the
// same as encoding each code point's UTF-8.
void percent_encode(std::string& out, char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  unsigned char b = static_cast<unsigned char>(c);
  if (in_encode_set(b, set)) {
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  } else {
    out += c;
  }
}

// Takes an int so that the end-of-input value -1 can be passed in and simply fails the test.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

// Escaped dots count too; otherwise "/a/%2e%2e/b" would keep a step upward that its plain spelling
// loses.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Compares with lower-case names, which works for parsed URLs because the scheme state lowers each
// letter.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Lies outside 0 to 255, the values that input bytes have after the cast to unsigned char, so no
// byte can be taken for the end.
constexpr int eof = -1;

}  // namespace

// Gives nothing for schemes without a known port, "file" among them.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  return is_special_scheme(scheme);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Keeps "web+x:/.//p" from reading back as a URL with host "p".
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Later steps handle single bytes and rely on the whole input being well-formed UTF-8.
  if (!is_valid_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  Url url;
  // Finished path segments, already percent-encoded and without slashes.
  std::vector<std::string> segments;
  bool special = false;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  State state = State::scheme_start;

  const std::size_t n = input.size();
  // Yields end of input for indexes outside the text, so states can look ahead without a bounds
  // check.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && static_cast<std::size_t>(i) < n ? static_cast<unsigned char>(input[i]) : eof;
  };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return at(p + 1) == c; };

  // A state that hands the current code point to the next one steps the pointer back; the
  // machine stops once a state has run on the end of input and left the pointer there.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::scheme;
        } else {
          return std::nullopt;  // "no scheme" state: there is no base URL
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before the next state
          // appends to it.
          buffer.clear();
          // file URLs are not needed here, and their drive-letter rules are not built.
          if (url.scheme == "file") return std::nullopt;
          special = is_special_scheme(url.scheme);
          if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // not a scheme after all, and there is no base URL
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A further "@" shows that the earlier one belonged to the credentials, so it is put
          // back escaped. In "a@b@h" the username becomes "a", then "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon alone separates name and password; later ones are escaped, so
            // "u:p:q@" gives the password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b,
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          // A port without a host is refused for every scheme, unlike the plain empty host that
          // other schemes may have.
          if (buffer.empty()) return std::nullopt;
          std::optional<url_detail::Host> host = url_detail::parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host_kind = host->kind;
          url.host = std::move(host->serialized);
          url.ipv4 = host->ipv4;
          url.ipv6 = host->ipv6;
          buffer.clear();
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Leaves the delimiter for path_start, which chooses between path, query and fragment by
          // it.
          --p;
          if (special && buffer.empty()) return std::nullopt;
          std::optional<url_detail::Host> host = url_detail::parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host_kind = host->kind;
          url.host = std::move(host->serialized);
          url.ipv4 = host->ipv4;
          url.ipv6 = host->ipv6;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps the sum from overflowing however many digits
              // follow, while leading zeros stay harmless: "00080" is 80.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // A double dot drops the previous segment, or nothing at the root. When it ends the
          // path, an empty segment keeps the trailing slash: "/a/b/.." becomes "/a/".
          if (is_double_dot(buffer)) {
            if (!segments.empty()) segments.pop_back();
            if (!slash) segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            // A final single dot likewise leaves a trailing slash, so "/a/." is "/a/".
            if (!slash) segments.emplace_back();
          } else {
            segments.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          percent_encode(buffer, static_cast<char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          // Just the last space before the delimiter is escaped; with two spaces the first stays
          // as it is.
          state = State::fragment;
        } else if (c == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
          // An opaque path never ends in a bare space: it would not survive a round trip.
          url.path += "%20";
        } else if (c != eof) {
          percent_encode(url.path, static_cast<char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == eof) {
          // Special schemes also escape the apostrophe. The query is buffered raw and encoded in
          // one go at its end.
          const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
          for (char b : buffer) percent_encode(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != eof) percent_encode(*url.fragment, static_cast<char>(c), EncodeSet::fragment);
        break;
    }
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }

  // Each segment brings its own leading slash, so a URL without segments keeps an empty path.
  // Opaque paths were written directly during the scan.
  if (!url.opaque_path) {
    for (const std::string& segment : segments) url.path += "/" + segment;
  }
  return url;
}

}  // namespace orvak
