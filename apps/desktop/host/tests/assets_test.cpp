/*
 * Checks the web files built into the program: that the table is complete, that lookup and content
 * types behave, and that bad compressed data is reported as an error. The completeness test first
 * unpacks the whole table into a map keyed by path, then searches the page and the scripts for
 * references and looks each one up in that map. No file is read from disk.
 */
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "lib/assets.h"

using namespace k27;

// Reads the embedded table only (the web build folder may have moved on since it was embedded):
// every file decompresses, and every path the page or its scripts load by themselves is there.
TEST(EmbeddedAssets, EveryPathThePageLoadsIsEmbedded) {
  std::map<std::string, std::string> files;
  for (const auto& asset : embedded_assets()) {
    auto served = decompress_asset(asset);
    ASSERT_TRUE(served.has_value()) << served.error();
    files[std::string(asset.path)] = *served;
  }
  // Stops the test here if the page is absent, since the operator[] below would otherwise insert
  // an empty one.
  ASSERT_TRUE(files.contains("/index.html"));
  for (const char* path : {"/manifest.webmanifest", "/sw.js", "/favicon.svg", "/apple-touch-icon.png", "/icon-192.png",
                           "/icon-512.png", "/icon-maskable-512.png"})
    EXPECT_TRUE(files.contains(path)) << path;

  // References in the page ("./assets/x.js") and between scripts ("assets/y.js" or "./y.js").
  std::regex page_ref(R"re((?:src|href)="\./([^"]+)")re");
  // Captures only the file name, so "./y.js" and "assets/y.js" both become /assets/y.js in the
  // lookup below.
  std::regex chunk_ref(R"re(["'`](?:\./|assets/)([A-Za-z0-9_.-]+\.(?:js|css))["'`])re");
  const std::string& page = files["/index.html"];
  int checked = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), page_ref), end; it != end; ++it, ++checked)
    EXPECT_TRUE(files.contains("/" + (*it)[1].str())) << (*it)[1].str();
  for (const auto& [path, text] : files) {
    if (!path.starts_with("/assets/") || !path.ends_with(".js")) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), chunk_ref), end; it != end; ++it, ++checked)
      EXPECT_TRUE(files.contains("/assets/" + (*it)[1].str())) << path << " loads " << (*it)[1].str();
  }
  // Without a minimum count, patterns that no longer match the build's output would let both loops
  // pass having checked nothing.
  EXPECT_GT(checked, 3);
}

// The table does no normalising: "/" is not turned into the index page, and case, a missing
// leading slash, a trailing slash and dot segments all miss.
TEST(EmbeddedAssets, LookupIsExact) {
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html", "/nope.js"})
    EXPECT_EQ(find_asset(embedded_assets(), path), nullptr) << path;
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  auto out = decompress_asset(EmbeddedAsset{"/x.js", junk, sizeof junk});
  EXPECT_FALSE(out.has_value());
}

// An extension outside the known ones falls back to the generic binary type.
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
