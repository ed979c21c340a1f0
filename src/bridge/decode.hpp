#pragma once
// Typed reading of JSON values into records, with the refusal texts of the JSON reader
// that the page's side of the exchange was written against. Each refusal is a value
// that says which situation arose; text() words it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvak/json.hpp"
#include "orvak/result.hpp"

namespace tolvi::bridge {

struct DecodeError {
  enum class Situation {
    invalid_type,     // `unexpected` is not of the `expected` type
    invalid_value,    // `unexpected` has the type but not an `expected` value
    invalid_length,   // an array of `length` members where `expected` was wanted
    missing_field,    // the required member `name` is absent
    unknown_field,    // the member `name` is none of `alternatives`
    unknown_variant,  // the value `name` is none of `alternatives`
  };

  Situation situation = Situation::invalid_type;
  std::string unexpected;
  std::string expected;
  std::size_t length = 0;
  std::string name;
  std::vector<std::string> alternatives;

  static DecodeError invalid_type(const orvak::Json& value, std::string_view expected);
  static DecodeError invalid_value(std::string unexpected, std::string_view expected);
  static DecodeError invalid_length(std::size_t length, std::string_view expected);
  static DecodeError missing_field(std::string_view name);
  static DecodeError unknown_field(std::string_view name,
                                   std::span<const std::string_view> alternatives);
  static DecodeError unknown_variant(std::string_view name,
                                     std::span<const std::string_view> alternatives);

  // The reader's message, e.g. "invalid type: integer `5`, expected a string".
  std::string text() const;

  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = orvak::Result<T, DecodeError>;

// How messages name a value: null, boolean `true`, integer `5`, floating point `1.0`,
// string "x" (escaped), sequence, map.
std::string describe_value(const orvak::Json& value);

// The shortest text that reads back as the same double, in the reader's layout:
// 1.0, 2.5, 0.001, 1e300, 1.8446744073709552e19.
std::string format_float(double value);

// Records from the page accept an enumeration's object form with null or {} as its
// value; records from runtime answers only with null. The two also word a too long
// array differently.
enum class Origin { request, runtime };

struct MemberSpec {
  std::string_view name;
  // Absent-or-null: an absent member is not reported missing.
  bool optional = false;
};

struct RecordSpec {
  std::string_view name;  // named in "struct {name}" and "struct {name} with N elements"
  std::span<const MemberSpec> members;
  bool refuse_unknown = true;
  Origin origin = Origin::request;
};

// One member of an object, by reference into it.
struct MemberRef {
  std::string_view name;
  const orvak::Json* value = nullptr;
};

// Reads member `index` (declared order) from its value; a refusal stops the record.
using MemberReader = std::function<std::optional<DecodeError>(std::size_t, const orvak::Json&)>;

// The members of an object, in byte order of their names.
std::vector<MemberRef> member_refs(const orvak::Json& object);

// Reads a record from its members, given in byte order of their names: each known one
// is read as it comes, an unknown one is ignored or refused; then the first required
// member (declared order) that was not given is reported missing.
std::optional<DecodeError> read_members(std::span<const MemberRef> given, const RecordSpec& spec,
                                        const MemberReader& read);

// A record given as an object, or as an array of all its members in declared order.
std::optional<DecodeError> read_record(const orvak::Json& value, const RecordSpec& spec,
                                       const MemberReader& read);

Decoded<std::string> read_string(const orvak::Json& value);
// Null (and, at the caller, absence) means not given.
Decoded<std::optional<std::string>> read_optional_string(const orvak::Json& value);
Decoded<bool> read_bool(const orvak::Json& value);
Decoded<std::uint64_t> read_u64(const orvak::Json& value);
Decoded<std::uint8_t> read_u8(const orvak::Json& value);

// The position of an enumeration's value among `names`: a string equal to one of them,
// or an object with exactly one member named so whose value is unit (see Origin).
Decoded<std::size_t> read_variant(const orvak::Json& value, std::span<const std::string_view> names,
                                  Origin origin = Origin::request);

template <class E>
Decoded<E> read_enum(const orvak::Json& value, std::span<const std::string_view> names,
                     Origin origin = Origin::request) {
  auto index = read_variant(value, names, origin);
  if (!index) return orvak::err(std::move(index).error());
  return static_cast<E>(index.value());
}

// Null, or the value read by `read`.
template <class T, class Read>
Decoded<std::optional<T>> read_nullable(const orvak::Json& value, Read&& read) {
  if (value.is_null()) return std::optional<T>{};
  Decoded<T> inner = read(value);
  if (!inner) return orvak::err(std::move(inner).error());
  return std::optional<T>{std::move(inner).value()};
}

// Moves a read value into its field; the refusal otherwise.
template <class T>
std::optional<DecodeError> store(T& target, Decoded<T> result) {
  if (!result) return std::move(result).error();
  target = std::move(result).value();
  return std::nullopt;
}

}  // namespace tolvi::bridge
