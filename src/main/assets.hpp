#pragma once
// The embedded web interface: each file of the built page stored Brotli-compressed under
// its absolute path, decompressed per request. The table is generated at build time.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvi::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/..."
  std::string_view mime_type;
  std::string_view compressed;
  std::size_t size = 0;  // decompressed
};

// Sorted by path.
std::span<const Asset> embedded_assets();

// Files embedded as they are (the icons); empty for an unknown name.
std::string_view embedded_file(std::string_view name);

inline constexpr std::string_view kIndexPath = "/index.html";

// The record that answers a request path: the path itself, then with ".html" appended,
// then followed by "/index.html", and finally "/index.html"; none only when the table
// has no page at all.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The file's bytes; none when the stream is damaged or not of the recorded size.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace tolvi::shell
