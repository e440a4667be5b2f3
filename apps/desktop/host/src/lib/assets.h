// The web UI's files, embedded at build time Brotli-compressed, looked up by exact URL path.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace k27 {

struct EmbeddedAsset {
  std::string_view path;  // with a leading "/"
  const unsigned char* data;
  std::size_t size;
};

// Provided by the generated table (tools/embed_assets).
std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);
std::string_view content_type_for(std::string_view path);
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace k27
