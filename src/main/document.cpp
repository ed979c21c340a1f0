/*
 * Reads and writes the document number in the query of the app's address, and decides whether an
 * address belongs to a given origin. document_url puts a number in, and document_at gets it back
 * by splitting the query, decoding names and values and passing the value to parse_document. A
 * missing parameter counts as document 0, whereas a doubled or malformed one gives no number.
 */
#include "main/document.hpp"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

#include "orvak/encoding.hpp"

namespace tolvi::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value: "+" is a blank, and
// "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign; skipping both digits keeps it from being
      // decoded again into a blank.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Parsed once, on the first call, and shared afterwards. A kAppOrigin that does not parse ends the
// program, so callers need no error path.
const orvak::Url& app_origin() {
  static const orvak::Url origin = [] {
    auto parsed = orvak::parse_url(kAppOrigin);
    if (!parsed) {
      std::cerr << "local app URL\n";
      std::abort();
    }
    return *parsed;
  }();
  return origin;
}

std::optional<std::uint64_t> parse_document(std::string_view text) {
  // One leading plus is accepted, so "+7" is 7, while "+" alone gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value cannot wrap. After 1844674407370955161 a digit 5 still
    // fits and reaches the maximum, while a digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> document_at(const orvak::Url& url) {
  if (!url.query) return 0;
  std::optional<std::string> found;
  std::string_view rest = *url.query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    if (name != kDocumentParameter) continue;
    // A second pair makes the address ambiguous, whatever the values.
    if (found) return std::nullopt;
    found = form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
  }
  if (!found) return 0;
  return parse_document(*found);
}

std::optional<std::uint64_t> document_at(std::string_view url) {
  auto parsed = orvak::parse_url(url);
  if (!parsed) return std::nullopt;
  return document_at(*parsed);
}

// Path, query and fragment are not compared, so addresses that differ only there pass. Having no
// host matches only an origin that has none either.
bool allowed_navigation(const orvak::Url& url, const orvak::Url& origin) {
  if (url.has_credentials()) return false;
  if (url.scheme != origin.scheme) return false;
  bool url_host = url.host_kind != orvak::HostKind::none;
  bool origin_host = origin.host_kind != orvak::HostKind::none;
  if (url_host != origin_host) return false;
  if (url_host && url.host != origin.host) return false;
  return url.port == origin.port;
}

std::string document_url(std::uint64_t generation) {
  orvak::Url url = app_origin();
  url.fragment.reset();
  url.query = orvak::form_urlencode(kDocumentParameter) + "=" +
              orvak::form_urlencode(std::to_string(generation));
  return url.href();
}

}  // namespace tolvi::shell
