#pragma once
// Percent-decoding and the three percent-encodings in use. They differ on purpose:
// keep them apart.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvak {

// "%" + two hex digits becomes that byte; a stray "%" fails the whole decoding;
// "+" stays "+".
std::optional<std::string> decode_percent(std::string_view text);

// Copies ASCII letters, digits, "-", ".", "_", "~" and every byte listed in extra;
// writes every other byte as "%" and two upper-case hex digits.
std::string go_escape(std::string_view bytes, std::string_view extra);

// application/x-www-form-urlencoded byte serializer: letters, digits and "*-._" are
// kept, space becomes "+", every other byte "%XX" ("~" is "%7E").
std::string form_urlencode(std::string_view bytes);

std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace orvak
