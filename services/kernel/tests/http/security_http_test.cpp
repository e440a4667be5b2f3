/*
 * Sends requests to a running kernel and checks which ones it answers: those with the right bearer
 * token, a known Origin, a matching Host and a usable body. The table-driven tests vary one part
 * of a request and keep the rest valid, so a refusal can be pinned on that part. Requests with
 * unusual headers or raw bodies go through http_request, plain JSON calls through kernel->api, and
 * kernel->control changes settings from the side. Errors are recognised by status and by a fixed
 * title, while the detail text depends on the configured language.
 */
#include "kernel_fixture.h"

namespace k27::test {
namespace {

class SecurityHttp : public KernelTest {};

// The two /nope rows show the order of the checks: 401 without the token and 404 with it, so a
// caller who is not authorised cannot tell which paths exist.
TEST_F(SecurityHttp, EveryRouteButHealthNeedsTheToken) {
  struct Row {
    const char* name;
    std::string target;
    Headers headers;
    int status;
  };
  const std::string token = kernel->token;
  const Row rows[] = {
      {"no header", "/sessions?all=1", {}, 401},
      {"wrong token", "/sessions?all=1", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"other scheme", "/sessions?all=1", {{"Authorization", "Basic " + token}}, 401},
      {"query token off the stream", "/sessions?all=1&token=" + token, {}, 401},
      {"right token", "/sessions?all=1", {{"Authorization", "Bearer " + token}}, 200},
      {"lower-case scheme", "/sessions?all=1", {{"authorization", "bearer " + token}}, 200},
      {"health is public", "/health", {}, 200},
      {"unknown path still asks for the token", "/nope", {}, 401},
      {"unknown path with token", "/nope", {{"Authorization", "Bearer " + token}}, 404},
  };
  for (const auto& r : rows) {
    auto reply = http_request(kernel->port, "GET", r.target, {}, r.headers);
    EXPECT_EQ(reply.status, r.status) << r.name;
    // Only the 401 rows must carry the error object; the 200 and 404 rows are checked by status
    // alone here.
    if (r.status == 401) {
      EXPECT_EQ(reply.json().value("title", ""), "unauthorized") << r.name;
      EXPECT_FALSE(reply.json().value("detail", "").empty()) << r.name;
    }
    // One row puts the real token in the query string, so an error that echoed the request target
    // would be caught here.
    EXPECT_EQ(reply.body.find(token), std::string::npos) << r.name << ": the token leaked into an answer";
  }
  // Checked after the loop, when the token has been sent both in headers and in a URL, so logging
  // either one would show.
  EXPECT_EQ(kernel->output().find(token), std::string::npos) << "the token reached the log";
}

// The request is written by hand as HTTP/1.0, without a token and with a Host that has no port.
TEST_F(SecurityHttp, HealthAnswersTheHostsRawProbe) {
  int fd = connect_loopback(kernel->port, 2000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string raw;
  // The loop body is empty because read_some appends to raw; it runs until a read reports nothing
  // more.
  while (read_some(fd, raw, 2000)) {
  }
  close(fd);
  // Adding 4 skips the blank line that ends the headers. Parsing with exceptions off turns bad
  // JSON into a discarded value, so the next check fails and prints the raw answer.
  auto body = json::parse(raw.substr(raw.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(body.is_object()) << raw;
  EXPECT_TRUE(body["uptimeSec"].is_number_integer());
  // The version is a literal, so this line has to change together with the version the kernel
  // reports.
  EXPECT_EQ(body["version"], "0.15.0");
}

TEST_F(SecurityHttp, CorsAnswersOnlyTheApplicationsOrigins) {
  struct Row {
    const char* origin;
    bool allowed;
  };
  // The refused loopback address shows that being local is not enough. Browsers send the text
  // "null" for opaque origins, so it must not match either.
  const Row rows[] = {{"kelo://app", true},
                      {"http://localhost:1420", true},
                      {"http://127.0.0.1:9", false},
                      {"https://evil.example", false},
                      {"null", false}};
  for (const auto& r : rows) {
    // Browsers send no credentials with a preflight, so this one has no token and must still get
    // 204 for an allowed origin.
    auto pre = http_request(kernel->port, "OPTIONS", "/sessions", {},
                            {{"Origin", r.origin}, {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "authorization, content-type"}});
    // The token is valid here, so a 403 can only come from the origin.
    auto get = http_request(kernel->port, "GET", "/sessions", {},
                            {{"Origin", r.origin}, {"Authorization", "Bearer " + kernel->token}});
    if (r.allowed) {
      EXPECT_EQ(pre.status, 204) << r.origin;
      EXPECT_EQ(pre.header("access-control-allow-origin"), r.origin);
      EXPECT_NE(pre.header("access-control-allow-headers").find("authorization"), std::string::npos);
      EXPECT_EQ(get.status, 200) << r.origin;
      EXPECT_EQ(get.header("access-control-allow-origin"), r.origin);
    } else {
      EXPECT_EQ(pre.status, 403) << r.origin;
      EXPECT_EQ(pre.header("access-control-allow-origin"), "") << r.origin;
      EXPECT_EQ(get.status, 403) << r.origin;
    }
  }
}

// Extra origins come from the configuration file, which the test-control API stands in for.
TEST_F(SecurityHttp, ConfiguredOriginsAreAllowedAfterAConfigChange) {
  const std::string origin = "http://127.0.0.1:5173";
  auto before = http_request(kernel->port, "OPTIONS", "/sessions", {}, {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(before.status, 403);
  // An ASSERT, because the second preflight means nothing if the new origin was not accepted.
  ASSERT_EQ(kernel->control("POST", "/control/seed", {{"config", {{"allowedOrigins", {origin}}}}}).status, 200);
  auto after = http_request(kernel->port, "OPTIONS", "/sessions", {}, {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(after.status, 204);
  EXPECT_EQ(after.header("access-control-allow-origin"), origin);
}

TEST_F(SecurityHttp, ForeignHostHeaderIsRefused) {
  const std::string port = std::to_string(kernel->port);
  struct Row {
    std::string host;
    int status;
  };
  // The last row has a loopback name but port 1, so the port must match as well as the name.
  const Row rows[] = {{"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"[::1]:" + port, 200},
                      {"evil.example:" + port, 403}, {"127.0.0.1:1", 403}};
  for (const auto& r : rows) {
    auto reply = http_request(kernel->port, "GET", "/sessions", {},
                              {{"Host", r.host}, {"Authorization", "Bearer " + kernel->token}});
    EXPECT_EQ(reply.status, r.status) << r.host;
  }
}

TEST_F(SecurityHttp, MalformedAndOversizedBodiesAreClearErrors) {
  // The JSON stops after the colon, which makes it a syntax error. The array sent next is valid
  // JSON of the wrong type and must also give 400.
  auto bad = http_request(kernel->port, "POST", "/sessions", "{\"routeText\": ",
                          {{"Authorization", "Bearer " + kernel->token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json().value("title", ""), "bad_json");

  auto not_object = kernel->api("POST", "/sessions", json::array({1, 2}));
  EXPECT_EQ(not_object.status, 400);

  // 2 << 20 is 2,097,152 bytes. The text is not JSON either, so getting 413 instead of 400 shows
  // that size is judged before the content is parsed.
  std::string huge(2 << 20, 'x');
  auto big = http_request(kernel->port, "POST", "/sessions", huge, {{"Authorization", "Bearer " + kernel->token}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.json().value("title", ""), "body_too_large");
  // The kernel is still fine.
  EXPECT_EQ(kernel->api("GET", "/health").status, 200);
}

TEST_F(SecurityHttp, FailureDetailsFollowTheConfiguredLanguage) {
  auto es = kernel->api("GET", "/sessions/nope");
  EXPECT_EQ(es.status, 404);
  EXPECT_EQ(es.json()["title"], "session_not_found");
  ASSERT_EQ(kernel->api("PUT", "/config", {{"lang", "en"}}).status, 200);
  auto en = kernel->api("GET", "/sessions/nope");
  EXPECT_EQ(en.json()["title"], "session_not_found");
  // The title stays the same in both languages so that programs can rely on it; only the detail is
  // translated.
  EXPECT_NE(en.json()["detail"], es.json()["detail"]);
  EXPECT_EQ(en.json()["detail"], "That session does not exist.");
}

}  // namespace
}  // namespace k27::test
