#pragma once
// What both request harnesses hold of the desktop request decoder.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bridge/request.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge::fuzz {

inline void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

// Decodes the page's call as the program does; the same value written and read again
// decodes to the same request or the same refusal, and every refusal has a text.
inline void check_request(std::string_view text) {
  const auto value = orvak::read_json(text);
  if (!value) return;
  const auto decoded = Request::deserialize(*value);
  const auto reread = orvak::read_json(orvak::write_json(*value));
  check(reread.ok(), "a read value written again reads back");
  const auto again = Request::deserialize(*reread);
  check(decoded.ok() == again.ok(), "decoding does not depend on the value's layout");
  if (decoded) {
    check(*decoded == *again, "a request decodes the same every time");
    check(value->contains("op"), "a decoded request names its operation");
  } else {
    check(decoded.error() == again.error(), "a refusal is the same every time");
    check(!decoded.error().text().empty(), "a refusal has a text");
  }
}

}  // namespace tolvi::bridge::fuzz
