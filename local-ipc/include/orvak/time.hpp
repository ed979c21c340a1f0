#pragma once
// UTC instants with nanosecond precision, years 0000 to 9999.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak {

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 .. 999,999,999
  auto operator<=>(const UtcTime&) const = default;
};

UtcTime now_utc();

// From civil UTC fields; none when a field is out of range or the year is outside 0..9999.
std::optional<UtcTime> utc_from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                      unsigned minute, unsigned second, std::uint32_t nanos = 0);

// RFC 3339 date-time with any offset ("Z", "z" or +hh:mm / -hh:mm), converted to UTC.
// "T" or "t" between date and time; a fraction of 1 to 9 digits. A result outside
// years 0..9999 after the offset is applied is refused. A leap second, 23:59:60 in
// UTC (at any offset), is read as 23:59:59.999999999.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fraction only when non-zero,
// with the fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_rfc3339(UtcTime t);

// "YYYY-MM-DD HH:MM:SS[.fff...] UTC", the same fraction rule.
std::string format_utc_text(UtcTime t);

}  // namespace orvak
