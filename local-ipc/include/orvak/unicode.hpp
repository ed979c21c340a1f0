#pragma once
// UTF-8 decoding and the Unicode rules the protocol relies on, through ICU.
// Never isspace/towlower: their answers depend on the locale.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvak {

bool is_valid_utf8(std::string_view bytes);

// Scalar values of valid UTF-8 (no surrogates, no overlongs); none when invalid.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Unicode White_Space (25 code points in Unicode 15).
bool is_white_space(char32_t code_point);

// Strips leading and trailing White_Space from valid UTF-8 (bytes returned unchanged
// when the input is not valid UTF-8).
std::string trim_white_space(std::string_view utf8);

// The full lower-case mapping of one character, without context (U+0130 gives "i"
// and U+0307, a capital sigma always the medial one).
std::u32string lower_full(char32_t code_point);

// Counts over valid UTF-8; for invalid input each returns none.
std::optional<std::size_t> count_code_points(std::string_view utf8);
std::optional<std::size_t> count_utf16_units(std::string_view utf8);

// Control characters C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F) as code points.
bool is_control(char32_t code_point);

}  // namespace orvak
