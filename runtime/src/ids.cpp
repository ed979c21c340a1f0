/*
 * Turns bytes from the secure random source into identifiers, tokens and short codes, and checks
 * or decodes such text. The generators draw through one helper that throws when the source fails,
 * so they never return a value built from unfilled bytes. Checking and decoding report bad input
 * through their return value instead.
 */
#include "ids.hpp"

#include <array>
#include <stdexcept>
#include <vector>

#include "orvak/crypto.hpp"
#include "orvak/encoding.hpp"

namespace orvak::runtime {

namespace {

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!secure_random(bytes)) throw std::runtime_error("secure random source failed");
  return bytes;
}

constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string new_id(std::string_view prefix) {
  auto bytes = random_bytes(16);
  return std::string(prefix) + "_" + hex_lower(bytes);
}

bool is_id(std::string_view value, std::string_view prefix) {
  // The 33 is the underscore plus two digits for each of 16 bytes. Testing the length first also
  // keeps the index of the underscore in range.
  if (value.size() != prefix.size() + 33) return false;
  if (value.substr(0, prefix.size()) != prefix || value[prefix.size()] != '_') return false;
  for (char c : value.substr(prefix.size() + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Bits collect in buffer and leave six at a time; older bits shifted out at the top were already
// written. The byte 0x4d gives 010011, "T", then the leftover 01 is padded to 010000, "Q".
std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Url[(buffer >> bits) & 0x3f]);
    }
  }
  if (bits > 0) out.push_back(kBase64Url[(buffer << (6 - bits)) & 0x3f]);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character past a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = kBase64Url.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, so that every byte string has one spelling.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string random_token(std::size_t bytes) {
  auto raw = random_bytes(bytes);
  return base64url(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string new_user_code() {
  constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto raw = random_bytes(8);
  std::string code;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i == 4) code.push_back('-');
    // 256 is a multiple of 32, so the mask favours no letter.
    code.push_back(kBase32[raw[i] & 31]);
  }
  return code;
}

}  // namespace orvak::runtime
