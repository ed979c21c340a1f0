// The API base: whatever canonicalisation accepts keeps a host, reaches plain http only
// on this computer, is taken as it is by the runtime, and configured again as its
// service's "/v1" address gives itself back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvak/paths.hpp"
#include "orvak/url.hpp"

namespace {

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

bool loopback(const orvak::Url& url) {
  switch (url.host_kind) {
    case orvak::HostKind::domain:
      return url.host == "localhost";
    case orvak::HostKind::ipv4:
      return (url.ipv4 >> 24) == 127;
    case orvak::HostKind::ipv6:
      return url.host == "[::1]";
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto base = orvak::configured_api_base(input)) {
    const auto url = orvak::parse_url(*base);
    check(url.has_value(), "a base parses as a URL");
    check(url->host_kind != orvak::HostKind::none && !url->host.empty(), "a base keeps a host");
    check(url->scheme == "https" || (url->scheme == "http" && loopback(*url)),
          "plain http only to this computer");
    check(orvak::is_canonical_api_base(*base), "the runtime takes every base it is sent");
    check(orvak::configured_api_base(*base + "/v1") == base,
          "a base's own \"/v1\" address canonicalises to the base");
  }
  if (orvak::is_canonical_api_base(input)) {
    check(orvak::normalize_base(input), "a canonical base passes the structural check");
    check(orvak::configured_api_base(input + "/v1") == input,
          "a canonical base's \"/v1\" address canonicalises to it");
  }
  return 0;
}
