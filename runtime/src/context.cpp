/*
 * Turns a raw request target into a path and decoded query pairs, then lets handlers read typed
 * values from that query and from the JSON body. parse_target reports a bad target by returning
 * nothing; the readers after it throw bad_request() for a malformed value, so a handler needs no
 * checks of its own for that.
 */
#include "context.hpp"

#include <charconv>

#include "orvak/encoding.hpp"

namespace orvak::runtime {

namespace {

// The plus signs are replaced before the escapes are decoded; the other way round, an escaped plus
// would end as a space. "a+b%2Bc" gives "a b+c".
std::optional<std::string> form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return decode_percent(plus_as_space);
}

}  // namespace

std::optional<Target> parse_target(const std::string& target) {
  if (target.empty() || target[0] != '/') return std::nullopt;
  Target out;
  auto question = target.find('?');
  out.path = target.substr(0, question);
  if (out.path.find('#') != std::string::npos) return std::nullopt;
  if (question == std::string::npos) return out;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = form_decode(pair.substr(0, eq));
    // A name without '=' gets an empty value, so "a" and "a=" read alike.
    auto value =
        form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // Names are compared after decoding, so "a=1&%61=2" is a repeat too.
    for (const auto& [existing, unused] : out.query) {
      if (existing == *name) return std::nullopt;
    }
    out.query.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::optional<std::string> Context::query(const std::string& name) const {
  for (const auto& [key, value] : target.query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::int64_t Context::query_int(const std::string& name, std::int64_t fallback, std::int64_t min,
                                std::int64_t max) const {
  auto text = query(name);
  if (!text) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first character that doesn't fit, hence the test of end: "12x" is
  // refused, as are "007" and a number too large for 64 bits.
  if (text->empty() || ec != std::errc() || end != text->data() + text->size() || value < min ||
      value > max || (text->size() > 1 && (*text)[0] == '0')) {
    throw bad_request();
  }
  return value;
}

Json Context::body_object(bool allow_empty) const {
  if (request.body.empty()) {
    if (allow_empty) return Json::object();
    throw bad_request("invalid_json");
  }
  auto parsed = read_json(request.body, JsonReadOptions{128, true});
  if (!parsed.ok()) throw bad_request("invalid_json");
  if (!parsed.value().is_object()) throw bad_request();
  return std::move(parsed.value());
}

std::optional<std::string> member_string(const Json& body, const char* name) {
  // An explicit null counts as absent, so required_string refuses it as well.
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw bad_request();
  return it->get<std::string>();
}

std::string required_string(const Json& body, const char* name) {
  auto value = member_string(body, name);
  if (!value) throw bad_request();
  return *value;
}

}  // namespace orvak::runtime
