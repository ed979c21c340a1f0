#pragma once
// Workspace identifiers, secret tokens and user codes, all from the system's secure
// random source.

#include <optional>
#include <string>
#include <string_view>

namespace orvak::runtime {

// prefix + "_" + 32 lower-case hexadecimal digits.
std::string new_id(std::string_view prefix);
// Exactly prefix + "_" + 32 lower-case hexadecimal digits.
bool is_id(std::string_view value, std::string_view prefix);

// bytes of secure randomness written as unpadded base64url.
std::string random_token(std::size_t bytes);
// Eight characters of the RFC 4648 base32 alphabet as "XXXX-XXXX".
std::string new_user_code();

std::string base64url(std::string_view bytes);
// None unless the text is unpadded base64url.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace orvak::runtime
