#pragma once
// SHA-256 and the operating system's secure random bytes.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace orvak {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::string_view bytes);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string digest(std::string_view bytes);

// Fills the buffer from getrandom(2); false when the system cannot supply them.
bool secure_random(std::span<unsigned char> out);

}  // namespace orvak
