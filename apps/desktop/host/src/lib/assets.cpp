/*
 * Handles the embedded UI files in three independent steps: find an entry by path, pick a MIME
 * type from the path's suffix, and expand the entry's Brotli data into memory.
 */
#include "lib/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace k27 {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& asset : table) {
    if (asset.path == path) return &asset;
  }
  // A hit points into the storage behind the span, so it outlives the span object but not the
  // table itself.
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> k_types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  for (const auto& [ext, type] : k_types) {
    // The size test keeps the subtraction from wrapping on short paths. The comparison is
    // case-sensitive, so "/a.PNG" gets the fallback type.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  const std::uint8_t* next_in = asset.data;
  std::size_t avail_in = asset.size;
  BrotliDecoderResult result;
  do {
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("brotli: corrupt asset ") + std::string(asset.path));
  return out;
}

}  // namespace k27
