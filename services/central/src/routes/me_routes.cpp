// What the signed-in user sees of their own: their machines and a relay enrolment token.
#include "k27/clock.h"
#include "messages.h"
#include "routes/routes.h"

namespace k27 {

// Both routes act on the user found in the session and take no user id from the request, so a
// caller reaches only their own records.
void register_me_routes(Router& r, Central& c) {
  r.add("GET", "/me/machines", [&c](const Request& req) {
    auto who = signed_in(req, c);
    if (!who) return unauthorized();
    // Whether a machine is online is known to the relay, not the records, so list_for_user asks
    // for it through this callback.
    return HttpResponse::ok(Json{{"machines", c.records->machines.list_for_user(
                                     who->user.id, [&c](const std::string& id) { return c.relay.online(id); })}});
  });
  r.add("POST", "/me/enroll-token", [&c](const Request& req) {
    auto who = signed_in(req, c);
    if (!who) return unauthorized();
    const int64_t now = now_ms();
    // The same now is used for issuing and for expiresAt.
    std::string token = c.records->tokens.issue(TokenKind::Relay, who->user.id, now, c.settings.relay_token_ttl_ms);
    if (token.empty()) return central_error(500, "internal_error");
    return HttpResponse::ok(Json{{"enrollToken", token}, {"expiresAt", now + c.settings.relay_token_ttl_ms}});
  });
}

}  // namespace k27
