/*
 * Converts between wall-clock milliseconds and RFC 3339 text.
 */
#include "clock.hpp"

#include <chrono>

#include "orvak/time.hpp"

namespace orvak::runtime {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division truncates toward zero, so times before the epoch borrow a second: -1 ms becomes
  // second -1 plus 999 ms.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return format_rfc3339(UtcTime{seconds, static_cast<std::uint32_t>(rest * 1000000)});
}

std::optional<std::int64_t> parse_time_ms(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  // Digits finer than a millisecond are dropped.
  return t->seconds * 1000 + t->nanos / 1000000;
}

}  // namespace orvak::runtime
