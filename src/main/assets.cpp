#include "main/assets.hpp"

#include <algorithm>
#include <string>

#include <brotli/decode.h>

namespace tolvi::shell {

namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
  auto found =
      std::lower_bound(table.begin(), table.end(), path,
                       [](const Asset& asset, std::string_view p) { return asset.path < p; });
  if (found == table.end() || found->path != path) return nullptr;
  return &*found;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  if (const Asset* asset = exact(table, path)) return asset;
  std::string candidate(path);
  if (const Asset* asset = exact(table, candidate + ".html")) return asset;
  // "/docs/" and "/docs" both look for "/docs/index.html".
  if (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
  if (const Asset* asset = exact(table, candidate + "/index.html")) return asset;
  return exact(table, kIndexPath);
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t written = out.size();
  // One extra byte of room would show a stream longer than recorded; the decoder
  // instead reports that it ran out of output space.
  auto result = BrotliDecoderDecompress(
      asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
      &written, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) return std::nullopt;
  return out;
}

}  // namespace tolvi::shell
