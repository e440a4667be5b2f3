#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/assets.h"

using namespace k27;
namespace fs = std::filesystem;

TEST(EmbeddedAssets, EveryFileOfTheWebBuildIsServedByteForByte) {
  fs::path dist = K27_DIST_DIR;
  ASSERT_TRUE(fs::exists(dist / "index.html"));
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string url = "/" + fs::relative(entry.path(), dist).generic_string();
    const EmbeddedAsset* asset = find_asset(embedded_assets(), url);
    ASSERT_NE(asset, nullptr) << url;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto served = decompress_asset(*asset);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(*served, bytes.str()) << url;
    EXPECT_LT(asset->size, bytes.str().size() + 64) << url;
    ++files;
  }
  EXPECT_EQ(static_cast<std::size_t>(files), embedded_assets().size());
  for (const char* path : {"/index.html", "/manifest.webmanifest", "/sw.js", "/favicon.svg", "/apple-touch-icon.png",
                           "/icon-192.png", "/icon-512.png", "/icon-maskable-512.png"})
    EXPECT_NE(find_asset(embedded_assets(), path), nullptr) << path;
}

TEST(EmbeddedAssets, LookupIsExact) {
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html", "/nope.js"})
    EXPECT_EQ(find_asset(embedded_assets(), path), nullptr) << path;
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  auto out = decompress_asset(EmbeddedAsset{"/x.js", junk, sizeof junk});
  EXPECT_FALSE(out.has_value());
}

TEST(EmbeddedAssets, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},       {"/assets/a-1.js", "text/javascript"}, {"/assets/a.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},  {"/icon-192.png", "image/png"},
      {"/manifest.webmanifest", "application/manifest+json"}, {"/unknown.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}
