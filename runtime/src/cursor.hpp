#pragma once
// Opaque page cursors. A cursor names the list it belongs to and the position after
// which the next page starts; one from another list is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::runtime {

std::string encode_cursor(std::string_view list, std::int64_t position);
std::optional<std::int64_t> decode_cursor(std::string_view list, std::string_view cursor);

}  // namespace orvak::runtime
