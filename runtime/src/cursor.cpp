/*
 * Packs a list name and a position into one base64url token and unpacks it again; decoding takes
 * just a non-negative decimal without leading zeros and returns nothing for other input.
 */
#include "cursor.hpp"

#include <charconv>

#include "ids.hpp"

namespace orvak::runtime {

std::string encode_cursor(std::string_view list, std::int64_t position) {
  return base64url(std::string(list) + ":" + std::to_string(position));
}

std::optional<std::int64_t> decode_cursor(std::string_view list, std::string_view cursor) {
  if (cursor.empty() || cursor.size() > 256) return std::nullopt;
  auto raw = base64url_decode(cursor);
  if (!raw) return std::nullopt;
  std::string_view text = *raw;
  // The size test comes first: it ensures that text[list.size()] exists and that something follows
  // the colon.
  if (text.size() <= list.size() + 1 || text.substr(0, list.size()) != list ||
      text[list.size()] != ':') {
    return std::nullopt;
  }
  std::string_view digits = text.substr(list.size() + 1);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace orvak::runtime
