/*
 * Reads JSON values into strings, numbers, variants and records, and words an error when a value
 * does not fit. Each reader returns either the value or a DecodeError, whose static functions fill
 * in the parts that text later joins into one sentence. Records go through read_record, which
 * matches members by name or by position and hands each value to the caller's reader with its
 * index in the spec. The first error ends the reading and is returned unchanged. The helpers at
 * the top quote strings, numbers and lists of names for those errors.
 */
#include "bridge/decode.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include <unicode/uchar.h>

#include "orvak/unicode.hpp"

namespace tolvi::bridge {
namespace {

using orvak::Json;

// The error must own its names: read_members passes a vector of its own that is gone by the time
// the caller builds the text.
std::vector<std::string> copy_names(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string>& names) {
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// Characters a debug-quoted string shows escaped: controls, format and private-use
// characters, unassigned code points, separators other than the space, and marks that
// would join the preceding character.
bool needs_unicode_escape(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // Asked before the category, because a combining mark such as U+0301 has a mark category and
  // would reach the default below, which shows it as it is.
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // The plain space stays readable; others, such as the no-break space U+00A0, look the same
      // and are escaped to tell them apart.
      return c != U' ';
    default:
      return false;
  }
}

std::string quote_string(std::string_view text) {
  std::string out = "\"";
  auto code_points = orvak::decode_utf8(text);
  if (!code_points) {
    // Only a value built in memory can hold broken UTF-8; show each bad byte replaced.
    code_points.emplace();
    // Works byte by byte once the text as a whole fails to decode, so a well-formed two-byte
    // character in it also turns into two U+FFFD, while ASCII is kept.
    for (const char byte : text) {
      const auto b = static_cast<unsigned char>(byte);
      code_points->push_back(b < 0x80 ? char32_t{b} : char32_t{0xFFFD});
    }
  }
  for (const char32_t c : *code_points) {
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (needs_unicode_escape(c)) {
          append_unicode_escape(out, c);
        } else {
          orvak::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// An exact, case-sensitive match. The index is what callers go on with: read_members uses it as
// the member's number and read_variant returns it.
std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                     std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Keeps the order of the spec, so an index into the names is also an index into spec.members. The
// views borrow from the spec, which must outlive them.
std::vector<std::string_view> member_names(const RecordSpec& spec) {
  std::vector<std::string_view> names;
  names.reserve(spec.members.size());
  for (const auto& member : spec.members) names.push_back(member.name);
  return names;
}

std::string elements(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string integer_text(const Json& value) {
  // Unsigned values are read as such, since one above 9223372036854775807 does not fit the signed
  // type.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return std::to_string(value.get<std::int64_t>());
}

}  // namespace

// Puts the value into words at once, so the error keeps no reference to the JSON it came from.
DecodeError DecodeError::invalid_type(const Json& value, std::string_view expected) {
  DecodeError e;
  e.situation = Situation::invalid_type;
  e.unexpected = describe_value(value);
  e.expected = std::string(expected);
  return e;
}

// Takes the unexpected part already worded, unlike invalid_type, so a caller can name a whole
// shape, such as "map", instead of one value.
DecodeError DecodeError::invalid_value(std::string unexpected, std::string_view expected) {
  DecodeError e;
  e.situation = Situation::invalid_value;
  e.unexpected = std::move(unexpected);
  e.expected = std::string(expected);
  return e;
}

DecodeError DecodeError::invalid_length(std::size_t length, std::string_view expected) {
  DecodeError e;
  e.situation = Situation::invalid_length;
  e.length = length;
  e.expected = std::string(expected);
  return e;
}

DecodeError DecodeError::missing_field(std::string_view name) {
  DecodeError e;
  e.situation = Situation::missing_field;
  e.name = std::string(name);
  return e;
}

DecodeError DecodeError::unknown_field(std::string_view name,
                                       std::span<const std::string_view> alternatives) {
  DecodeError e;
  e.situation = Situation::unknown_field;
  e.name = std::string(name);
  e.alternatives = copy_names(alternatives);
  return e;
}

DecodeError DecodeError::unknown_variant(std::string_view name,
                                         std::span<const std::string_view> alternatives) {
  DecodeError e;
  e.situation = Situation::unknown_variant;
  e.name = std::string(name);
  e.alternatives = copy_names(alternatives);
  return e;
}

// Joins the parts for the situation at hand: the number 5 where a string is wanted gives "invalid
// type: integer `5`, expected a string".
std::string DecodeError::text() const {
  switch (situation) {
    case Situation::invalid_type:
      return "invalid type: " + unexpected + ", expected " + expected;
    case Situation::invalid_value:
      return "invalid value: " + unexpected + ", expected " + expected;
    case Situation::invalid_length:
      return "invalid length " + std::to_string(length) + ", expected " + expected;
    case Situation::missing_field:
      return "missing field `" + name + "`";
    case Situation::unknown_field:
      // An empty list is handled before one_of, which would otherwise end the sentence with "one
      // of " and no name.
      if (alternatives.empty()) return "unknown field `" + name + "`, there are no fields";
      return "unknown field `" + name + "`, expected " + one_of(alternatives);
    case Situation::unknown_variant:
      if (alternatives.empty()) return "unknown variant `" + name + "`, there are no variants";
      return "unknown variant `" + name + "`, expected " + one_of(alternatives);
  }
  return {};
}

std::string format_float(double value) {
  // Shortest round-trip digits and decimal exponent, then laid out like the reader does:
  // plain decimals for exponents up to 16 digits long, scientific beyond.
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") {
    return text == "inf" ? "inf" : (text == "-inf" ? "-inf" : "NaN");
  }
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  // from_chars accepts a minus sign but no plus, and to_chars writes "1.5e+03", so the plus has to
  // go first.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // Zero has no leading digit to place and is answered here. The sign is already in out, so
  // negative zero gives "-0.0".
  if (digits == "0") return out + "0.0";

  const int length = static_cast<int>(digits.size());
  // For 1500.0 the text is "1.5e+03": digits "15", exponent 3, length 2, so k = 3 - 1 = 2 and kk =
  // 4. The first branch then writes "15", two zeros and ".0".
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125", k = -1 and kk = 2, so two digits
    // go before it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Zeros fill the gap after the point: 0.00125 has digits "125" and kk = -2, which gives "0." +
    // "00" + "125". The smallest power of ten written this way is 0.00001, with kk = -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit takes no point: 1e16 has kk = 17, one past the plain range, and comes out as
    // "1e16".
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    // The point goes after the first digit, so the exponent is kk - 1: digits "125" with kk = 21
    // give "1.25e20".
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Scalars are shown with their value, arrays and objects only by their kind, so an error does not
// repeat a whole nested document.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + integer_text(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

// The values are pointed to, not copied, so the object must outlive the result and stay unchanged.
// Anything but an object gives an empty list.
std::vector<MemberRef> member_refs(const Json& object) {
  std::vector<MemberRef> refs;
  if (!object.is_object()) return refs;
  refs.reserve(object.size());
  for (const auto& [name, value] : object.items()) refs.push_back({name, &value});
  return refs;
}

// Reads the members in the order given and looks for missing ones only afterwards, so a bad value
// is reported ahead of an absent member. What read has already stored stays stored when a later
// member fails.
std::optional<DecodeError> read_members(std::span<const MemberRef> given, const RecordSpec& spec,
                                        const MemberReader& read) {
  const std::vector<std::string_view> names = member_names(spec);
  std::vector<bool> seen(names.size(), false);
  for (const MemberRef& member : given) {
    const auto index = find_name(names, member.name);
    if (!index) {
      // Whether an unknown name is an error or is skipped without a look at its value is up to the
      // spec.
      if (spec.refuse_unknown) return DecodeError::unknown_field(member.name, names);
      continue;
    }
    if (auto error = read(*index, *member.value)) return error;
    seen[*index] = true;
  }
  // Goes in spec order, so with several required members absent the first one of the spec is
  // named.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!seen[i] && !spec.members[i].optional) return DecodeError::missing_field(names[i]);
  }
  return std::nullopt;
}

std::optional<DecodeError> read_record(const Json& value, const RecordSpec& spec,
                                       const MemberReader& read) {
  if (value.is_object()) {
    const std::vector<MemberRef> given = member_refs(value);
    return read_members(given, spec, read);
  }
  if (value.is_array()) {
    // Every member is positional here, the optional ones included.
    const std::size_t wanted = spec.members.size();
    for (std::size_t i = 0; i < wanted; ++i) {
      // Reports the count that was there: an array of one element for a struct of three fails at i
      // = 1 with "invalid length 1" and "with 3 elements".
      if (i >= value.size()) {
        return DecodeError::invalid_length(
            i, "struct " + std::string(spec.name) + " with " + elements(wanted));
      }
      if (auto error = read(i, value[i])) return error;
    }
    // Checked after the members, so a bad value within the wanted positions is reported before the
    // surplus. The wording depends on the origin.
    if (value.size() > wanted) {
      return DecodeError::invalid_length(value.size(), spec.origin == Origin::request
                                                           ? elements(wanted) + " in sequence"
                                                           : "fewer elements in array");
    }
    return std::nullopt;
  }
  return DecodeError::invalid_type(value, "struct " + std::string(spec.name));
}

// Nothing is converted: a number or a boolean is an error here, not turned into text.
Decoded<std::string> read_string(const Json& value) {
  if (!value.is_string()) return orvak::err(DecodeError::invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<std::optional<std::string>> read_optional_string(const Json& value) {
  return read_nullable<std::string>(value, read_string);
}

Decoded<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return orvak::err(DecodeError::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // A non-negative number can also be stored as signed, for instance when built in memory from
    // an int, and is accepted. A negative one is an integer all the same, so it is an invalid
    // value and not an invalid type.
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0)
      return orvak::err(DecodeError::invalid_value(describe_value(value), "u64"));
    return static_cast<std::uint64_t>(signed_value);
  }
  return orvak::err(DecodeError::invalid_type(value, "u64"));
}

Decoded<std::uint8_t> read_u8(const Json& value) {
  if (!value.is_number_integer()) return orvak::err(DecodeError::invalid_type(value, "u8"));
  // The number is read in the type it is stored in, since reading it in the other could change its
  // value: 300 fails the upper bound, -1 the lower. A float such as 5.0 was already refused by
  // type.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= 255
                            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
  if (!in_range) return orvak::err(DecodeError::invalid_value(describe_value(value), "u8"));
  return static_cast<std::uint8_t>(value.get<std::uint64_t>());
}

// Accepts a name alone, as in "posts", or an object with that name as its single key, as in
// {"posts": null}. The result is a position in names, so the order of that list matters to whoever
// maps it to an enumerator.
Decoded<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names,
                                  Origin origin) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto index = find_name(names, text);
    if (!index) return orvak::err(DecodeError::unknown_variant(text, names));
    return *index;
  }
  if (value.is_object()) {
    // Checked before begin is dereferenced, which an empty object would not allow.
    if (value.size() != 1) {
      return orvak::err(DecodeError::invalid_value("map", "map with a single key"));
    }
    const auto only = value.begin();
    const std::string& key = only.key();
    const Json& unit = only.value();
    const auto index = find_name(names, key);
    if (!index) return orvak::err(DecodeError::unknown_variant(key, names));
    // The value beside the name must carry nothing: null from either origin, or an empty object
    // from a request.
    const bool is_unit =
        unit.is_null() || (origin == Origin::request && unit.is_object() && unit.empty());
    if (!is_unit) return orvak::err(DecodeError::invalid_type(unit, "unit"));
    return *index;
  }
  return orvak::err(DecodeError::invalid_type(value, "string or map"));
}

}  // namespace tolvi::bridge
