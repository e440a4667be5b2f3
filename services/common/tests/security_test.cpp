/*
 * Checks the rules that decide whether a request is accepted: token comparison, parsing of the
 * bearer header, and the host and origin checks for a server on port 4618. The last three are
 * tables of input and expected result, and the failure message prints the offending input.
 */
#include <gtest/gtest.h>

#include "k27/security.h"

using namespace k27;

TEST(Security, TokenComparison) {
  const std::string token = generate_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, generate_token());
  EXPECT_TRUE(token_equals(token, token));
  // One character short and, below, one too many: comparing just the common prefix would accept
  // both.
  EXPECT_FALSE(token_equals(token.substr(0, 63), token));
  EXPECT_FALSE(token_equals(token + "0", token));
  EXPECT_FALSE(token_equals("", token));
  EXPECT_FALSE(token_equals("", ""));  // an empty expected token never matches
}

TEST(Security, BearerHeader) {
  struct Row { const char* header; std::optional<std::string> token; };
  // Case and extra spaces around the token do not matter, but a space after the scheme is
  // required, so Bearerabc yields nothing.
  const Row rows[] = {
      {"Bearer abc", "abc"},     {"bearer abc", "abc"}, {"BEARER  abc ", "abc"},
      {"Bearer", std::nullopt}, {"Bearer ", std::nullopt}, {"Basic abc", std::nullopt},
      {"", std::nullopt},        {"Bearerabc", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(bearer_token(r.header), r.token) << "header: '" << r.header << "'";
}

TEST(Security, HostHeaderRefusesRebinding) {
  struct Row { const char* host; bool ok; };
  const Row rows[] = {
      {"127.0.0.1:4618", true}, {"localhost:4618", true}, {"[::1]:4618", true},
      {"LOCALHOST:4618", true}, {"127.0.0.1", true},      {"localhost", true},
      {"127.0.0.1:4619", false}, {"evil.example:4618", false}, {"127.0.0.1.evil.example:4618", false},
      {"", false},               {"0.0.0.0:4618", false},   {"[::1]:80", false},
  };
  for (const auto& r : rows) EXPECT_EQ(host_allowed(r.host, 4618), r.ok) << "host: '" << r.host << "'";
}

TEST(Security, OriginAllowList) {
  // The last entry ends in a slash, yet must match an origin sent without one.
  const std::vector<std::string> allowed = {"kelo://app", "http://localhost:1420", "http://127.0.0.1:5173/"};
  struct Row { const char* origin; bool ok; };
  const Row rows[] = {
      {"kelo://app", true},          {"http://localhost:1420", true}, {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1:4618", true},  // the server's own pages
      {"https://evil.example", false}, {"null", false},              {"http://localhost:1421", false},
      {"kelo://app.evil", false},      {"http://127.0.0.1:4619", false},
  };
  for (const auto& r : rows) EXPECT_EQ(origin_allowed(r.origin, allowed, 4618), r.ok) << "origin: " << r.origin;
}
