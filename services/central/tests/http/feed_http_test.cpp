// The update feed from --updates, with CORS for the application's own origins only; the install
// page; and the root, which sends a browser to the web UI.
#include <filesystem>
#include <fstream>

#include "central_process.h"

namespace k27::test {
namespace {

// Does not build on CentralTest, because that one starts the central without --updates.
class Feed : public ::testing::Test {
 protected:
  // The feed is filled before the central starts. secret.txt lies next to the feed folder, one
  // level up, so a path that climbs out of the feed would reach it and show its text.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/feed");
    std::ofstream(dir.path() + "/feed/latest.json") << R"({"version":"0.16.0"})";
    // The length is given because the bytes include a NUL: 7 for "!<arch>", then newline, NUL and
    // 0xff make 10. Without it the string would end after 8.
    std::ofstream(dir.path() + "/feed/KeloCode-linux.deb", std::ios::binary) << std::string("!<arch>\n\0\xff", 10);
    std::ofstream(dir.path() + "/secret.txt") << "fuera del feed";
    central = std::make_unique<CentralProcess>(dir.path() + "/data",
                                               std::vector<std::string>{"--updates", dir.path() + "/feed"});
    std::string error;
    ASSERT_TRUE(central->start(error)) << error;
  }
  TempDir dir;
  std::unique_ptr<CentralProcess> central;
};

TEST_F(Feed, ServesTheFeedWithCorsForTheApplicationOnly) {
  auto latest = http_request(central->port(), "GET", "/updates/latest.json", {}, {{"Origin", "kelo://app"}});
  ASSERT_EQ(latest.status, 200) << latest.body;
  EXPECT_EQ(latest.json()["version"], "0.16.0");
  // rfind() from position 0 is a prefix test, so a charset after the type is allowed.
  EXPECT_EQ(latest.header("content-type").rfind("application/json", 0), 0u);
  EXPECT_EQ(latest.header("access-control-allow-origin"), "kelo://app");
  EXPECT_EQ(latest.header("cache-control"), "no-cache");

  auto deb = http_request(central->port(), "GET", "/updates/KeloCode-linux.deb");
  ASSERT_EQ(deb.status, 200);
  EXPECT_EQ(deb.body, std::string("!<arch>\n\0\xff", 10)) << "installer bytes intact";

  auto preflight = http_request(central->port(), "OPTIONS", "/updates/latest.json", {},
                                {{"Origin", "http://localhost:1420"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:1420");

  // An origin outside the application is refused outright, not merely left without the CORS
  // header.
  auto foreign = http_request(central->port(), "GET", "/updates/latest.json", {}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("access-control-allow-origin"), "");

  // The exact status is left open; what counts is that none is served and that the text of
  // secret.txt never appears. Both encoded forms decode to ../secret.txt.
  for (const char* target : {"/updates/", "/updates/nada.json", "/updates/%2e%2e%2fsecret.txt", "/updates/..%2Fsecret.txt",
                             "/updates/.hidden", "/updates/sub/latest.json"}) {
    auto r = http_request(central->port(), "GET", target);
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find("fuera del feed"), std::string::npos) << target;
  }
}

TEST_F(Feed, RootGoesToTheWebUiAndTheInstallPageOffersTheInstaller) {
  auto root = http_request(central->port(), "GET", "/");
  EXPECT_EQ(root.status, 302);
  EXPECT_EQ(root.header("location"), "/app/");
  auto page = http_request(central->port(), "GET", "/instalar");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type").rfind("text/html", 0), 0u);
  EXPECT_NE(page.body.find("/updates/KeloCode-linux.deb"), std::string::npos);
}

// Starts its own central without --updates: the feed answers 404 and the install page must not
// link to an installer.
TEST(FeedOff, WithoutUpdatesTheFeedIsNotFound) {
  TempDir dir;
  CentralProcess central(dir.path() + "/data");
  std::string error;
  ASSERT_TRUE(central.start(error)) << error;
  EXPECT_EQ(http_request(central.port(), "GET", "/updates/latest.json").status, 404);
  auto page = http_request(central.port(), "GET", "/instalar");
  EXPECT_EQ(page.body.find(".deb"), std::string::npos);
}

}  // namespace
}  // namespace k27::test
