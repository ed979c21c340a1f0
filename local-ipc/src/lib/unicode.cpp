/*
 * Validates, decodes, encodes, trims and measures UTF-8 text, with character properties and
 * lower-casing taken from ICU. One strict decoder drives validation, decoding, trimming and both
 * counts, so they agree on what is well formed. Ill-formed input makes decoding and counting
 * return nothing, while trimming hands it back unchanged.
 */
#include "orvak/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace orvak {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at pos and advances pos; none for any ill-formed sequence
// (stray continuation, truncation, overlong form, surrogate, above U+10FFFF).
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos) {
  // The caller must ensure pos < bytes.size(). On failure pos stays where it was.
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t cp;
  char32_t min;
  // Leads 0xC0 and 0xC1 are left out because they could start only overlong forms; leads above
  // 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[pos + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!next_code_point(bytes, pos)) return false;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string does
  // not grow again.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto cp = next_code_point(bytes, pos);
    if (!cp) return std::nullopt;
    out += *cp;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF have no UTF-8 form.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  // Picks the shortest form, the one next_code_point accepts. U+20AC takes three bytes: E2 82 AC.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_white_space(char32_t code_point) {
  // Keeps large values from turning negative in ICU's signed code point type.
  if (code_point > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string trim_white_space(std::string_view utf8) {
  // This check is what allows the unconditional dereference of next_code_point in the loop.
  if (!is_valid_utf8(utf8)) return std::string(utf8);
  // The size serves as the mark for "no visible character yet". For "  a b ", begin becomes 2 and
  // end 5, so the inner space stays; text of white space alone leaves begin >= end and yields an
  // empty string.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t cp = *next_code_point(utf8, pos);
    if (!is_white_space(cp)) {
      if (begin == utf8.size()) begin = start;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return std::string(utf8.substr(begin, end - begin));
}

// Returns a string because a full mapping may be longer than one code point. The character is
// mapped alone, so rules that depend on its neighbours do not apply. Surrogates, out-of-range
// values and ICU failures come back unmapped.
std::u32string lower_full(char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return std::u32string(1, code_point);
  UChar in[2];
  int32_t in_length = 0;
  UBool failed = false;
  U16_APPEND(in, in_length, 2, static_cast<UChar32>(code_point), failed);
  // The longest full lower-case mapping is three characters.
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(out, 8, in, in_length, "", &status);
  if (U_FAILURE(status) || failed) return std::u32string(1, code_point);
  std::u32string mapped;
  // U16_NEXT advances i itself, by two units for a surrogate pair.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(out, i, length, c);
    mapped += static_cast<char32_t>(c);
  }
  return mapped;
}

std::optional<std::size_t> count_code_points(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (!next_code_point(utf8, pos)) return std::nullopt;
    ++count;
  }
  return count;
}

// Code points from U+10000 up need a surrogate pair, so "a" followed by U+1F600 counts as 3.
std::optional<std::size_t> count_utf16_units(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = next_code_point(utf8, pos);
    if (!cp) return std::nullopt;
    count += *cp >= 0x10000 ? 2 : 1;
  }
  return count;
}

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace orvak
