// Who answers on the socket: the runtime's protocol, identity and version.

#include <charconv>
#include <limits>

#include "client/protocol.hpp"

namespace tolvi::client {

namespace {
// One leading plus is dropped, so "+5" reads as 5, while an empty part, a lone "+" and "-1" give
// none.
std::optional<std::uint32_t> version_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A part past 32 bits, such as 4294967296, is refused here rather than wrapped to a small
  // number.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

ClientError protocol_mismatch() {
  return {502, "daemon_protocol_mismatch"};
}
}  // namespace

// Takes exactly three parts, cutting one off the front each round: "0.1.40" becomes {0, 1, 40}. A
// suffix such as "40-beta" fails in version_part.
std::optional<std::array<std::uint32_t, 3>> runtime_version(std::string_view text) {
  std::array<std::uint32_t, 3> version{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto part = version_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    version[i] = *part;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

// None means the probe passed. Identity is checked before version, so an answer of the wrong shape
// is a protocol mismatch whatever version it claims.
std::optional<ClientError> check_probe(const orvak::Json& info, std::string_view path) {
  if (!info.is_object()) return protocol_mismatch();
  auto member = [&](const char* name) -> const orvak::Json* {
    auto it = info.find(name);
    return it == info.end() ? nullptr : &*it;
  };
  const orvak::Json* protocol = member("protocol");
  // A value that does not read as an integer gives an empty optional, which differs from 1 and is
  // refused too.
  if (!protocol || orvak::json_int64(*protocol) != std::optional<std::int64_t>(1))
    return protocol_mismatch();
  const orvak::Json* pid = member("pid");
  auto pid_value = pid ? orvak::json_int64(*pid) : std::nullopt;
  if (!pid_value || *pid_value < 1 || *pid_value > std::numeric_limits<std::int32_t>::max())
    return protocol_mismatch();
  const orvak::Json* instance = member("instance");
  if (!instance || !instance->is_string() || instance->get_ref<const std::string&>().empty())
    return protocol_mismatch();

  const orvak::Json* version_text = member("version");
  auto version = version_text && version_text->is_string()
                     ? runtime_version(version_text->get_ref<const std::string&>())
                     : std::nullopt;
  // Arrays compare part by part from the left: {0, 2, 0} passes the lowest {0, 1, 37}, {0, 1, 36}
  // does not. A missing or unreadable version also asks for an update.
  if (!version || *version < kLowestVersion) return ClientError{502, "daemon_update_required"};
  // Version 0.1.38 serves other paths but is refused for this one, which needs 0.1.40.
  if (path == kUnreadPath && *version < kLowestUnreadVersion)
    return ClientError{503, "unread_runtime_unsupported"};
  return std::nullopt;
}

}  // namespace tolvi::client
