/*
 * Registers small route tables and checks which route match picks, which parameters it extracts
 * and how it reports a failure. The tests look at the segments and params of the match and never
 * call the handlers. The last test covers how a request body is read as JSON.
 */
#include <gtest/gtest.h>

#include "k27/router.h"

using namespace k27;

namespace {
HttpResponse named(const char* name) { return HttpResponse::ok(Json{{"route", name}}); }
}  // namespace

TEST(Router, LiteralSegmentsWinAndParamsAreDecoded) {
  Router r;
  r.add("POST", "/sessions/{id}/turns", [](const Request&) { return named("turns"); });
  r.add("POST", "/sessions/claim", [](const Request&) { return named("claim"); });
  r.add("GET", "/sessions/{id}", [](const Request&) { return named("get"); });
  r.add("GET", "/terminal/{window}/snapshot", [](const Request&) { return named("snap"); });

  auto m = r.match("POST", "/sessions/claim");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.route->segments[1], "claim");

  m = r.match("POST", "/sessions/abc/turns");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params, std::vector<std::string>{"abc"});

  // The path must be split before decoding: k27%2Fa%20b stays one segment and yields k27/a b.
  // Decoded first, it would become two segments and miss the route.
  m = r.match("GET", "/terminal/k27%2Fa%20b/snapshot");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params, std::vector<std::string>{"k27/a b"});
}

TEST(Router, TellsUnknownPathFromWrongMethod) {
  Router r;
  r.add("GET", "/sessions/{id}", [](const Request&) { return named("get"); });
  auto wrong_method = r.match("PUT", "/sessions/x");
  EXPECT_FALSE(wrong_method.route);
  // The path exists under GET, so only the method is wrong here.
  EXPECT_TRUE(wrong_method.path_known);
  auto unknown = r.match("GET", "/sessions/x/y");
  EXPECT_FALSE(unknown.route);
  EXPECT_FALSE(unknown.path_known);
}

TEST(Router, TailRouteTakesAnyMethodAndTheRestAsSent) {
  Router r;
  r.add("ANY", "/machine/{id}/{*}", [](const Request&) { return named("relay"); });
  r.add("GET", "/machine/{id}", [](const Request&) { return named("one"); });
  auto m = r.match("PATCH", "/machine/m%201/plugins/p/skills/a%2Fb");
  ASSERT_TRUE(m.route);
  // The id is decoded, from m%201 to m 1, while the tail keeps its leading slash and its %2F.
  EXPECT_EQ(m.params, (std::vector<std::string>{"m 1", "/plugins/p/skills/a%2Fb"}));
  m = r.match("DELETE", "/machine/m1/relay");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params[1], "/relay");
  m = r.match("GET", "/machine/m1");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.route->segments.size(), 2u) << "the exact route wins over an empty tail";
  EXPECT_FALSE(r.match("GET", "/machines/m1/x").route);
}

TEST(Request, EmptyBodyReadsAsObjectAndBadJsonAsNothing) {
  Request req;
  EXPECT_EQ(req.json(), Json::object());
  req.body = "{\"a\":";
  EXPECT_FALSE(req.json());
  req.body = "[1]";
  EXPECT_EQ(req.json(), Json::array({1}));
}
