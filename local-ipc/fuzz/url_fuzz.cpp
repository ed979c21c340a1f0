// The URL parser: whatever it accepts serialises to an address that parses back to
// the same URL, and serialising that changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "orvak/url.hpp"

namespace {

// Aborting makes the fuzzer keep the input as a crash, and lets the lines after a check rely on
// what it tested.
void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

// Compares the parsed parts rather than the text, so a part that href() loses or moves into
// another one is noticed.
bool same(const orvak::Url& a, const orvak::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host_kind == b.host_kind && a.host == b.host && a.ipv4 == b.ipv4 && a.ipv6 == b.ipv6 &&
         a.port == b.port && a.path == b.path && a.opaque_path == b.opaque_path &&
         a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = orvak::parse_url(input);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = orvak::parse_url(href);
  // Has to come first: the two checks below dereference the second parse, which needs a value.
  check(again.has_value(), "a serialised URL parses");
  check(same(*url, *again), "parse(href(parse(x))) == parse(x)");
  check(again->href() == href, "serialising a parsed href changes nothing");
  // For https a stored 443 fails here and 8443 passes; an absent port passes at once.
  check(!url->port || url->port != orvak::default_port(url->scheme),
        "a scheme's default port is never kept");
  return 0;
}
