/*
 * Converts between a UTC instant, held as seconds since 1970 plus nanoseconds, and calendar text.
 * Two inverse day-number functions carry the calendar arithmetic in both directions. The parser
 * reads fixed-width fields, hands them to the range-checked civil constructor, then subtracts the
 * zone offset and checks the range again. Both formatters share one routine and differ just in
 * separator and suffix.
 */
#include "orvak/time.hpp"

#include <ctime>

namespace orvak {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 in the proleptic Gregorian calendar (after H. Hinnant).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so the year starts in March and the
  // leap day falls at its end. For 1970-01-01, y becomes 1969, doe is 135080, and era 4 gives
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1, not 0, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil: it restores the March-based era, year and day, then turns the month
// back into a January-based one.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days counted so far before dividing by 365. On the last day of an era, doe
  // 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Bounds for parsed instants: the first second of year 0 and the last of year 9999, the span that
// four year digits can write.
constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * kSecondsPerDay + 86399;

constexpr bool is_leap(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, since it indexes the table directly.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` ASCII digits at pos.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  // Needs pos <= text.size(), or the unsigned subtraction wraps. On failure neither pos nor out is
  // changed.
  if (text.size() - pos < count) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  out = value;
  return true;
}

// Accepts a, or b when one is given; the default b means there is no alternative.
bool expect(std::string_view text, std::size_t& pos, char a, char b = '\0') {
  if (pos >= text.size()) return false;
  if (text[pos] != a && (b == '\0' || text[pos] != b)) return false;
  ++pos;
  return true;
}

// Width counts digits without the sign, so -5 at width 4 becomes "-0005". Longer values are not
// cut.
void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

// "YYYY-MM-DD", separator, "HH:MM:SS" and the shortest exact fraction.
std::string format_with(UtcTime t, char separator) {
  // Nanoseconds of a full second or more are carried over: 0 s with 1,500,000,000 ns is printed as
  // 1.500 s.
  std::int64_t seconds = t.seconds + t.nanos / kNanosPerSecond;
  const std::uint32_t nanos = t.nanos % kNanosPerSecond;
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Instants before 1970 leave a negative remainder. Second -1 gives day 0 and rest -1, corrected
  // to day -1 and 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const Civil civil = civil_from_days(days);
  std::string out;
  out.reserve(40);
  append_padded(out, civil.year, 4);
  out += '-';
  append_padded(out, civil.month, 2);
  out += '-';
  append_padded(out, civil.day, 2);
  out += separator;
  append_padded(out, rest / 3600, 2);
  out += ':';
  append_padded(out, rest / 60 % 60, 2);
  out += ':';
  append_padded(out, rest % 60, 2);
  // The fraction has three, six or nine digits, so half a second is ".500" and 250,000 ns is
  // ".000250".
  if (nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0) {
      append_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_padded(out, nanos / 1'000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }
  return out;
}

}  // namespace

UtcTime now_utc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<UtcTime> utc_from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                      unsigned minute, unsigned second, std::uint32_t nanos) {
  // The month is tested before the day because days_in_month indexes by it. Second 60 is refused
  // here, so callers must resolve leap seconds beforehand.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59 ||
      nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return UtcTime{seconds, nanos};
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day) || !expect(text, pos, 'T', 't') ||
      !read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused rather than rounded, which also keeps nanos below one second.
      if (++digits > 9) return std::nullopt;
      nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".25" is read as 25 and multiplied by ten seven times, giving
    // 250,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    unsigned offset_hours, offset_minutes;
    if (!read_digits(text, pos, 2, offset_hours) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    offset = static_cast<std::int64_t>(offset_hours) * 3600 + offset_minutes * 60;
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second (23:59:60 in UTC) cannot be told apart on a clock without one: it
  // reads as the last instant of its minute.
  const bool leap = second == 60;
  if (leap) {
    // Must come before utc_from_civil, which refuses second 60.
    second = 59;
    nanos = kNanosPerSecond - 1;
  }
  const auto local =
      utc_from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
  if (!local) return std::nullopt;
  // Local time is ahead of UTC by the offset, so 01:00 at +02:00 becomes 23:00 on the day before.
  const std::int64_t seconds = local->seconds - offset;
  // The offset can push a valid local date out of range, as with 0000-01-01T00:00:00+01:00.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  // Checked after the offset, so 18:59:60-05:00 passes and 18:59:60Z does not. The double modulo
  // keeps the second of the day non-negative before 1970.
  if (leap && (seconds % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay != kSecondsPerDay - 1)
    return std::nullopt;
  return UtcTime{seconds, nanos};
}

std::string format_rfc3339(UtcTime t) {
  return format_with(t, 'T') + 'Z';
}

std::string format_utc_text(UtcTime t) {
  return format_with(t, ' ') + " UTC";
}

}  // namespace orvak
