/*
 * Passes one body with secrets at the top level, in a nested object and inside an array through
 * redact_secret_fields, then checks what was replaced and what survived.
 */
#include <gtest/gtest.h>

#include "k27/request_log.h"

using namespace k27;

TEST(RequestLog, SecretFieldsAreRedactedAtAnyDepthAndTheRestIsKept) {
  const Json body = Json::parse(R"({
    "email": "ana@example.com", "password": "p1", "currentPassword": "p0", "inviteCode": "KELO-X",
    "token": "kelo_1", "enrollToken": "kelo_2", "apiKey": "sk-1", "key": "k", "secret": "s",
    "values": {"GITHUB_TOKEN": "ghp"}, "hostname": "equipo", "keyboard": "es", "missing": null,
    "admin": {"name": "Carla", "password": "p2"},
    "users": [{"email": "b@example.com", "password": "p3"}]
  })");
  const Json out = redact_secret_fields(body);
  // The whole object under values is replaced by the string, so GITHUB_TOKEN disappears together
  // with its name.
  for (const char* secret : {"password", "currentPassword", "inviteCode", "token", "enrollToken", "apiKey", "key",
                             "secret", "values"}) {
    EXPECT_EQ(out[secret], "[redacted]") << secret;
  }
  EXPECT_EQ(out["admin"]["password"], "[redacted]");
  EXPECT_EQ(out["users"][0]["password"], "[redacted]");
  EXPECT_EQ(out["email"], "ana@example.com");
  EXPECT_EQ(out["hostname"], "equipo");
  // A name that merely begins with key keeps its value, so prefix matching would fail here.
  EXPECT_EQ(out["keyboard"], "es");
  EXPECT_EQ(out["admin"]["name"], "Carla");
  EXPECT_EQ(out["users"][0]["email"], "b@example.com");
  EXPECT_TRUE(out["missing"].is_null());
  EXPECT_EQ(out.dump().find("p1"), std::string::npos);
}
