// The RFC 3339 reader and writer: a read instant writes back as text that reads as the
// same instant, and every instant of years 0000 to 9999 survives writing and reading.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "orvak/time.hpp"

namespace {

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z

void round_trip(orvak::UtcTime t) {
  const auto text = orvak::format_rfc3339(t);
  const auto back = orvak::parse_rfc3339(text);
  check(back && *back == t, "parse(format(t)) == t");
  check(!orvak::format_utc_text(t).empty(), "an instant has a text form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto t = orvak::parse_rfc3339(input)) {
    check(t->seconds >= kFirst && t->seconds <= kLast, "a read instant lies in years 0000-9999");
    check(t->nanos < 1'000'000'000, "nanoseconds below one second");
    round_trip(*t);
  }
  // The same bytes taken as an instant.
  if (size >= 12) {
    std::uint64_t s = 0;
    std::uint32_t n = 0;
    std::memcpy(&s, data, 8);
    std::memcpy(&n, data + 8, 4);
    const auto span = static_cast<std::uint64_t>(kLast - kFirst + 1);
    round_trip({kFirst + static_cast<std::int64_t>(s % span), n % 1'000'000'000});
  }
  return 0;
}
