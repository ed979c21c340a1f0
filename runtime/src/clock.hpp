#pragma once
// Wall-clock time as milliseconds since the epoch, as the database keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::runtime {

std::int64_t now_ms();
// RFC 3339 in UTC with "Z".
std::string rfc3339(std::int64_t ms);
std::optional<std::int64_t> parse_time_ms(std::string_view text);

}  // namespace orvak::runtime
