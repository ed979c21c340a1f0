/*
 * Decodes percent escapes, writes them in two flavours that differ in the bytes left plain and in
 * the treatment of a space, and writes bytes as lower-case hex. Everything works on single bytes,
 * so a multi-byte UTF-8 character becomes one escape per byte.
 */
#include "orvak/encoding.hpp"

namespace orvak {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0xF];
}

}  // namespace

std::optional<std::string> decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Counted from the percent sign, an escape takes three bytes, so "%4" at the end is refused
    // instead of being read past the text.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, a "/". A decoded byte is not scanned again: "%2541"
    // gives "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string go_escape(std::string_view bytes, std::string_view extra) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Unsigned, since a negative char would index before the hex table.
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        extra.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 0xF];
  }
  return out;
}

}  // namespace orvak
