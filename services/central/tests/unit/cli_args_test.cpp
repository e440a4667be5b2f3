/*
 * Checks the parsing of the command line without starting a process: parse_cli turns arguments
 * into options, and normalise_public_url reduces a URL to its origin or gives nothing.
 */
#include <gtest/gtest.h>

#include "cli_args.h"

using namespace k27;

TEST(CentralCli, ReadsEveryOptionInBothSpellings) {
  std::string error;
  auto none = parse_cli({}, error);
  ASSERT_TRUE(none);
  // Only the port has a default; the other options stay unset, so callers can tell absent from
  // given.
  EXPECT_EQ(none->port, 4620);
  EXPECT_FALSE(none->control_port);
  EXPECT_FALSE(none->data_dir);
  EXPECT_FALSE(none->public_url);

  auto all = parse_cli({"--port", "0", "--control-port=4700", "--data=/srv/central", "--public-url",
                        "https://central.example.com:8443"},
                       error);
  ASSERT_TRUE(all) << error;
  // Zero is kept as given and not replaced by the default port.
  EXPECT_EQ(all->port, 0);
  EXPECT_EQ(all->control_port, 4700);
  EXPECT_EQ(all->data_dir, "/srv/central");
  EXPECT_EQ(all->public_url, "https://central.example.com:8443");
}

TEST(CentralCli, PublicUrlIsReducedToItsOrigin) {
  struct Row {
    const char* text;
    std::optional<std::string> origin;
  };
  // A lone final slash is dropped, but a path, query or user name makes the URL invalid; it is not
  // cut off silently.
  const Row rows[] = {
      {"https://central.example.com", "https://central.example.com"},
      {"HTTPS://Central.Example.COM/", "https://central.example.com"},
      {"http://127.0.0.1:4620", "http://127.0.0.1:4620"},
      {"http://[::1]:4620", "http://[::1]:4620"},
      {"https://central.example.com/app", std::nullopt},
      {"https://central.example.com/?x=1", std::nullopt},
      {"https://user:pw@central.example.com", std::nullopt},
      {"ftp://central.example.com", std::nullopt},
      {"central.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(normalise_public_url(row.text), row.origin) << "url: '" << row.text << "'";
}
