/*
 * Shared steps of the route handlers: parsing a body, resolving the caller and building common
 * refusals. object_body and signed_in return nothing on failure; the first also fills in the
 * answer to send, while the second leaves that to the handler, usually through unauthorized.
 */
#include <algorithm>
#include <cctype>

#include "k27/clock.h"
#include "k27/security.h"
#include "messages.h"
#include "routes/routes.h"

namespace k27 {

std::optional<Json> object_body(const Request& req, HttpResponse& failure) {
  auto body = req.json();
  if (!body) {
    failure = central_error(400, "bad_json");
    return std::nullopt;
  }
  if (!body->is_object()) {
    failure = central_error(400, "invalid_field", {{"field", "body"}});
    return std::nullopt;
  }
  return body;
}

HttpResponse unauthorized() { return central_error(401, "unauthorized"); }

// A session whose user record is gone counts as not signed in.
std::optional<SignedIn> signed_in(const Request& req, Central& c) {
  auto token = bearer_token(req.header("Authorization"));
  if (!token) return std::nullopt;
  auto session = c.records->sessions.find(*token, now_ms());
  if (!session) return std::nullopt;
  auto user = c.records->users.by_id(session->user_id);
  if (!user) return std::nullopt;
  return SignedIn{*token, *session, *user};
}

std::string client_address(const Request& req) {
  std::string forwarded = req.header("X-Forwarded-For");
  if (auto comma = forwarded.rfind(','); comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
  // List entries are often separated by a comma and a space: "a, b" leaves " b", which becomes
  // "b".
  forwarded.erase(std::remove_if(forwarded.begin(), forwarded.end(), [](unsigned char ch) { return std::isspace(ch); }),
                  forwarded.end());
  if (!forwarded.empty()) return forwarded;
  const char* peer = req.msg ? soup_server_message_get_remote_host(req.msg) : nullptr;
  return peer ? peer : "";
}

HttpResponse too_many_attempts(int64_t wait_ms) {
  // Both divisions round up, so nobody is told to retry too early: 61500 ms gives 62 seconds and 2
  // minutes.
  int64_t seconds = std::max<int64_t>(1, (wait_ms + 999) / 1000);
  int64_t minutes = std::max<int64_t>(1, (seconds + 59) / 60);
  auto r = central_error(429, "too_many_attempts", {{"minutes", std::to_string(minutes)}});
  r.headers.emplace_back("Retry-After", std::to_string(seconds));
  return r;
}

}  // namespace k27
