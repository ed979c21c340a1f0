/*
 * Checks a JSON settings record member by member and hands it back unchanged, or returns nothing
 * at the first broken rule. Shape and types are tested before values are read, so the conversions
 * further down cannot throw.
 */
#include "agent_settings.hpp"

#include <unicode/uchar.h>

#include "orvak/unicode.hpp"

namespace orvak::runtime {

namespace {

bool is_c0_or_c1(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The limit is 80 bytes, not characters: 40 two-byte letters fill it. A name of white space alone
// is refused.
bool valid_name(const std::string& name) {
  if (name.size() > 80 || trim_white_space(name).empty()) return false;
  auto points = decode_utf8(name);
  if (!points) return false;
  for (char32_t c : *points) {
    if (is_c0_or_c1(c)) return false;
  }
  return true;
}

// This limit counts code points, not bytes. An empty text passes; any other needs at least one
// alphabetic character, so "123" is refused.
bool valid_introduction(const std::string& text) {
  auto points = decode_utf8(text);
  if (!points || points->size() > 500) return false;
  bool alphabetic = points->empty();
  for (char32_t c : *points) {
    if (is_c0_or_c1(c) || c == 0x2028 || c == 0x2029) return false;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) alphabetic = true;
  }
  return alphabetic;
}

}  // namespace

std::optional<Json> checked_agent_settings(const Json& value) {
  // Six members in all, with each of the six known names required below, leaves no room for an
  // unknown one.
  if (!value.is_object() || value.size() != 6) return std::nullopt;
  for (const char* name : {"name", "introduction", "newMessages", "replyPolicy"}) {
    if (!value.contains(name) || !value[name].is_string()) return std::nullopt;
  }
  if (!value.contains("lazyLoading") || !value["lazyLoading"].is_boolean()) return std::nullopt;
  if (!value.contains("contextMessages")) return std::nullopt;
  auto context = json_uint64(value["contextMessages"]);
  if (!context || *context > 50) return std::nullopt;
  auto new_messages = value["newMessages"].get<std::string>();
  auto reply_policy = value["replyPolicy"].get<std::string>();
  if (new_messages != "topic-policy" && new_messages != "direct-only") return std::nullopt;
  if (reply_policy != "automatic" && reply_policy != "disabled") return std::nullopt;
  if (!valid_name(value["name"].get<std::string>())) return std::nullopt;
  if (!valid_introduction(value["introduction"].get<std::string>())) return std::nullopt;
  return value;
}

}  // namespace orvak::runtime
