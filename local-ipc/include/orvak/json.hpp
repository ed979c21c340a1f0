#pragma once
// Strict JSON reading. nlohmann::json keeps object keys in a std::map, so members
// come out in byte order; the default parser accepts a BOM, any depth and repeated
// members, which the readers here refuse where the protocol needs it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvak/result.hpp"

namespace orvak {

using Json = nlohmann::json;

struct JsonReadOptions {
  // Deepest nesting of arrays and objects accepted; the outermost container is level 1.
  std::size_t max_depth = 128;
  // Refuse an object that names a member twice (the default keeps the last value).
  bool refuse_duplicates = false;
};

// One JSON document with only JSON white space around it: no BOM, nothing after it.
// The error is a short description for logs and tests, never shown to a user.
Result<Json, std::string> read_json(std::string_view text, JsonReadOptions options = {});

// Compact text (no insignificant white space). Invalid UTF-8 inside strings is
// replaced by U+FFFD rather than throwing.
std::string write_json(const Json& value);

// The same, with every character beyond ASCII written as a \u escape (astral ones as a
// surrogate pair): a JavaScript engine keeps pure ASCII text in one byte a character and
// takes it over without converting it.
std::string write_json_ascii(const Json& value);

// Helpers for typed readers over a dynamic value.
// A JSON integer without fraction or exponent that fits the type; 1.0 is not an integer.
bool json_is_integer(const Json& value);
std::optional<std::int64_t> json_int64(const Json& value);
std::optional<std::uint64_t> json_uint64(const Json& value);

}  // namespace orvak
