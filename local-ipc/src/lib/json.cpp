/*
 * Reads JSON text into a document and writes documents back as compact UTF-8 or pure ASCII, with
 * helpers that take integers out without wrapping. Reading makes one forward pass: each value is
 * placed into its parent as soon as it is known, and a stack of open containers says where the
 * next one goes. The first error ends the read and is returned with its byte offset. ASCII writing
 * tries the fast writer and falls back to the library's serializer when that gives up.
 */
#include "orvak/json.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace orvak {
namespace {

// Length of the well-formed UTF-8 sequence at `p` (which starts at or above 0x80), or 0.
std::size_t utf8_length(const char* p, const char* end) {
  // Past the end this yields 0, which lies in none of the ranges below, so a cut-off sequence is
  // rejected without reading out of bounds.
  const auto at = [p, end](std::size_t i) {
    return p + i < end ? static_cast<unsigned char>(p[i]) : 0u;
  };
  const auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
  const unsigned lead = at(0);
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (in(lead, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate (U+D800 to U+DFFF).
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    // The same idea for four bytes: 0xF0 needs 0x90 or more to avoid an overlong form, and 0xF4
    // stops at 0x8F because U+10FFFF is the last code point.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Reads the text straight into the document: nlohmann's lexer keeps a copy of every
// byte for its messages and goes through a virtual call per token, which made reading the
// runtime's list pages the largest cost of a refresh. It accepts exactly what nlohmann's
// parser accepts (the fuzz harness holds the two together), and stops at the point where
// nesting goes too deep or a member repeats.
class Reader {
 public:
  // The text and the options are referred to, not copied, so both must outlive the reader.
  Reader(std::string_view text, const JsonReadOptions& options)
      : p_(text.data()), end_(text.data() + text.size()), begin_(p_), options_(options) {}

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

  // The outer loop reads one value per turn and the inner loop closes containers after it. For
  // "[1,[2]]" the first turn opens the array and places 1, the second places 2 inside the inner
  // array, and then the inner loop pops both levels before checking that nothing but white space
  // follows.
  bool read() {
    skip_white_space();
    for (;;) {
      if (!value()) return false;
      // After a value: close what ends here, or go on to the next element or member.
      for (;;) {
        if (stack_.empty()) {
          skip_white_space();
          return p_ == end_ || fail("text after the JSON value");
        }
        skip_white_space();
        if (p_ == end_) return fail("unexpected end of the JSON text");
        const bool in_object = stack_.back()->is_object();
        if (*p_ == (in_object ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
          continue;
        }
        if (*p_ != ',') return fail("expected ',' or the end of the container");
        ++p_;
        skip_white_space();
        // After a comma a member or element must follow. In "[1,]" the next value() meets the
        // bracket and fails; in an object the missing name fails here.
        if (in_object && !member_name()) return false;
        break;
      }
    }
  }

 private:
  void skip_white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Keeps the first message, with the zero-based offset where the reader stood, and returns false
  // so that callers can pass the failure straight up.
  bool fail(std::string_view message) {
    if (error_.empty()) {
      error_ = std::string(message) + " at byte " + std::to_string(p_ - begin_);
    }
    return false;
  }

  // One value; a container is opened, and its first element or member name is read too.
  bool value() {
    if (p_ == end_) return fail("unexpected end of the JSON text");
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        // Checked before opening: with a limit of 2, the third "[" of "[[[" sees 2 + 1 > 2 and
        // fails. This also bounds the recursion below, which goes one call deeper for each
        // container that opens as the first item of another.
        if (stack_.size() + 1 > options_.max_depth) {
          return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
        }
        ++p_;
        // The empty container goes into its parent first and is then filled through the pointer,
        // so no finished subtree has to be moved.
        stack_.push_back(place(object ? Json::object() : Json::array()));
        skip_white_space();
        // An empty container must close here, because the code below insists on a first element or
        // member.
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
          return true;
        }
        if (object) return member_name() && value();
        return value();
      }
      case '"': {
        std::string text;
        if (!string(text)) return false;
        place(Json(std::move(text)));
        return true;
      }
      case 't':
        return literal("true", Json(true));
      case 'f':
        return literal("false", Json(false));
      case 'n':
        return literal("null", Json(nullptr));
      default:
        return number();
    }
  }

  // A member's name and its colon, leaving the reader at the member's value.
  bool member_name() {
    if (p_ == end_ || *p_ != '"') return fail("expected a member name");
    std::string name;
    if (!string(name)) return false;
    if (options_.refuse_duplicates && stack_.back()->contains(name)) {
      return fail("repeated object member \"" + name + "\"");
    }
    // Kept until place() uses it. A nested object may overwrite it, since by then the container
    // itself has been placed under its own name.
    key_ = std::move(name);
    skip_white_space();
    if (p_ == end_ || *p_ != ':') return fail("expected ':'");
    ++p_;
    skip_white_space();
    return true;
  }

  // Places a finished value and returns where it lives, so containers can be filled in place.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      // Growing the array may move its earlier elements, but the stack stays valid: values are
      // added to the innermost open container, and its earlier children are already closed and no
      // longer pointed to.
      elements.push_back(std::move(value));
      return &elements.back();
    }
    // A repeated member keeps the last value, as nlohmann's own parser does.
    auto& members = parent.get_ref<Json::object_t&>();
    return &members.insert_or_assign(std::move(key_), std::move(value)).first->second;
  }

  bool literal(std::string_view word, Json&& value) {
    // The length is compared first so that the view never reaches past the end. What follows the
    // word is left to read(), which refuses "truex" at the "x".
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return fail("invalid literal");
    }
    p_ += word.size();
    place(std::move(value));
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* first = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail("invalid value");
    // A leading zero stands alone: "01" ends the number after "0", and read() then refuses the
    // "1".
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // Stays true while there is neither a fraction nor an exponent, so "1.0" and "1e2" become
    // floating-point values although they are whole.
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // An integer that does not fit 64 bits is read as a floating-point number.
    if (integer) {
      // The sign picks the type: negative text is stored as signed and the rest as unsigned, so 5
      // is held as unsigned and 18446744073709551615 still fits. One more than that overflows
      // from_chars and falls through to the conversion below.
      if (negative) {
        std::int64_t v = 0;
        auto [ptr, ec] = std::from_chars(first, p_, v);
        if (ec == std::errc() && ptr == p_) {
          place(Json(v));
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(first, p_, v);
        if (ec == std::errc() && ptr == p_) {
          place(Json(v));
          return true;
        }
      }
    }
    // Whatever the program's locale: a JSON number always has a full stop.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // Copied because strtod_l needs a terminating NUL, which the input view does not promise.
    const std::string token(first, p_);
    const double v = strtod_l(token.c_str(), nullptr, c_locale);
    // "1e999" overflows to infinity, which JSON cannot express, and is refused; a tiny number such
    // as "1e-999" underflows to zero and is kept.
    if (!std::isfinite(v)) return fail("number out of range");
    place(Json(v));
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int code_unit() {
    if (end_ - p_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(p_[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    p_ += 4;
    return unit;
  }

  // U+20AC, for example, takes the three-byte branch and gives E2 82 AC. Surrogates have been
  // combined or refused before this is called.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::size_t utf8_sequence() const { return utf8_length(p_, end_); }

  // A string from its opening quote: escapes decoded, raw text checked as UTF-8.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      // Bytes that need no decoding are gathered into a run and appended at once; the loop stops
      // at a quote, a backslash, a control character or the start of a multi-byte sequence.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence();
        if (length == 0) return fail("invalid UTF-8 in a string");
        out.append(p_, length);
        p_ += length;
        continue;
      }
      ++p_;  // the backslash
      if (p_ == end_) return fail("unterminated string");
      const char escape = *p_++;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const int unit = code_unit();
          if (unit < 0) return fail("invalid \\u escape");
          std::uint32_t cp = static_cast<std::uint32_t>(unit);
          // A low half is valid only straight after a high one, where the code below consumes it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
            p_ += 2;
            const int low = code_unit();
            // The lower bound also catches the -1 that code_unit() returns for bad digits.
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  const JsonReadOptions& options_;
  Json root_;
  // The open containers, outermost first, as pointers into root_. They would dangle if root_ were
  // moved during a read, so it is handed out after read() has finished.
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// The ASCII form written in one pass with runs of plain characters copied whole; it
// writes what nlohmann's serializer writes. A string with invalid UTF-8 or a binary value
// makes it give the value back to nlohmann, whose replacement rules then apply.
class AsciiWriter {
 public:
  // On false the text so far is incomplete and must be thrown away. One bad string anywhere in the
  // tree fails the whole write.
  bool write(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        return true;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return true;
      case Json::value_t::number_integer:
        return integer(value.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return integer(value.get<std::uint64_t>());
      case Json::value_t::number_float:
        // Left to the library so that the digits, and "null" for a value that is not finite, come
        // out the same as in its own output.
        out_ += value.dump();
        return true;
      case Json::value_t::string:
        return string(value.get_ref<const std::string&>());
      case Json::value_t::array: {
        out_.push_back('[');
        bool first = true;
        for (const auto& element : value.get_ref<const Json::array_t&>()) {
          if (!first) out_.push_back(',');
          first = false;
          if (!write(element)) return false;
        }
        out_.push_back(']');
        return true;
      }
      case Json::value_t::object: {
        out_.push_back('{');
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
          if (!first) out_.push_back(',');
          first = false;
          if (!string(name)) return false;
          out_.push_back(':');
          if (!write(member)) return false;
        }
        out_.push_back('}');
        return true;
      }
      default:
        return false;
    }
  }

  std::string& text() { return out_; }

 private:
  template <typename Int>
  bool integer(Int v) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, end);
    return ec == std::errc();
  }

  void unit(std::uint32_t u) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[6] = {
        '\\',         'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF],
        kHex[u & 0xF]};
    out_.append(escaped, 6);
  }

  bool string(const std::string& text) {
    out_.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
      const char* run = p;
      while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++p;
      }
      out_.append(run, p);
      if (p == end) break;
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80) {
        const std::size_t length = utf8_length(p, end);
        if (length == 0) return false;
        // The mask strips the length marker from the lead byte, and each following byte adds six
        // bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t i = 1; i < length; ++i) {
          cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
        }
        if (cp <= 0xFFFF) {
          unit(cp);
        } else {
          // Beyond 16 bits JSON needs a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
          // upper part 0x3D gives d83d and whose lower ten bits 0x200 give de00.
          unit(0xD800 + ((cp - 0x10000) >> 10));
          unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        p += length;
        continue;
      }
      ++p;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          unit(c);
          break;
      }
    }
    out_.push_back('"');
    return true;
  }

  std::string out_;
};

}  // namespace

Result<Json, std::string> read_json(std::string_view text, JsonReadOptions options) {
  // Tested apart so that the message names the cause; the reader would just report an invalid
  // value at byte 0.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return err(std::string("byte order mark before JSON"));
  // The lexer takes a NUL byte for the end of the input, which would hide what follows it.
  if (text.find('\0') != std::string_view::npos) return err(std::string("NUL byte in JSON text"));
  // The options are this function's own copy, which lives as long as the reader that refers to
  // them.
  Reader reader(text, options);
  if (!reader.read()) return err(reader.error());
  return std::move(reader.root());
}

std::string write_json(const Json& value) {
  // No indentation, and invalid UTF-8 becomes U+FFFD instead of raising an exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_json_ascii(const Json& value) {
  AsciiWriter writer;
  if (writer.write(value)) return std::move(writer.text());
  // Starts again from the value, ignoring the writer's partial text.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool json_is_integer(const Json& value) {
  // True for signed and unsigned storage alike, but not for 5.0, which is stored as floating
  // point.
  return value.is_number_integer();
}

std::optional<std::int64_t> json_int64(const Json& value) {
  // Unsigned has to be tested first, because is_number_integer() is true for it as well and a
  // direct conversion would turn values above the signed maximum negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_uint64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached for signed storage, where a negative value has no unsigned counterpart and gives none.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace orvak
