// A machine's side of enrolment: it trades a one-use enrolment token (a relay token from the
// user's settings, or a company token) for its machine record and the credential it opens its
// relay link with; and it leaves again with that credential.
#include "k27/clock.h"
#include "k27/security.h"
#include "k27/token_prefixes.h"
#include "messages.h"
#include "routes/routes.h"
#include "text.h"

namespace k27 {

namespace {

// Trimmed and cut to a length the machine list can show.
std::string clean(const std::string& typed, size_t max) {
  std::string text = trimmed(typed);
  return text.size() > max ? text.substr(0, max) : text;
}

HttpResponse enroll(Central& c, const Request& req) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto typed = get_string(*body, "token");
  if (!typed) return central_error(400, "invalid_field", {{"field", "token"}});
  const std::string token = clean(*typed, 256);
  if (token.rfind(k_enroll_token_prefix, 0) != 0) {
    return central_error(400, "token_prefix", {{"prefix", std::string(k_enroll_token_prefix)}});
  }
  if (body->contains("kind") && (*body)["kind"] != "relay" && (*body)["kind"] != "company") {
    return central_error(400, "invalid_field", {{"field", "kind"}});
  }
  for (const char* field : {"hostname", "os"}) {
    if (body->contains(field) && !(*body)[field].is_string() && !(*body)[field].is_null()) {
      return central_error(400, "invalid_field", {{"field", field}});
    }
  }
  const std::string address = client_address(req);
  const int64_t now = now_ms();
  if (int64_t wait = c.address_attempts.wait_ms(address, now)) return too_many_attempts(wait);
  c.address_attempts.record(address, now);

  // A company token enrols the person's app under company management; a relay token only
  // publishes the machine for its owner's remote use. The kernel says which it holds, so that
  // a token pasted in the wrong place is refused instead of spent.
  const bool managed = body->value("kind", "relay") == "company";
  auto live = c.records->tokens.find_live(token, managed ? TokenKind::Company : TokenKind::Relay, now);
  if (!live || !c.records->tokens.consume(live->id, now)) return central_error(401, "token_invalid");
  c.address_attempts.forgive_one(address);
  std::string os = clean(get_string(*body, "os").value_or(""), 32);
  std::string machine_token = generate_token();
  std::string id = c.records->machines.create(live->user_id, clean(get_string(*body, "hostname").value_or(""), 255),
                                              os.empty() ? "linux" : os, c.hasher.hash(machine_token), now);
  if (id.empty()) return central_error(500, "internal_error");
  std::string org_name;
  if (managed) {
    if (auto user = c.records->users.by_id(live->user_id); user && !user->org_id.empty()) {
      org_name = c.records->companies.name(user->org_id);
    }
  }
  return HttpResponse::ok(
      Json{{"machineId", id}, {"machineToken", machine_token}, {"managed", managed}, {"orgName", org_name}});
}

// The machine's own record from its credential; the kernel calls this when the user disconnects.
HttpResponse leave(Central& c, const Request& req) {
  auto token = bearer_token(req.header("Authorization"));
  auto machine = token ? c.records->machines.by_secret(c.hasher.hash(*token)) : std::nullopt;
  if (!machine) return central_error(401, "machine_credential");
  c.relay.drop(*machine);
  if (!c.records->machines.remove(*machine)) return central_error(500, "internal_error");
  return HttpResponse::ok(Json{{"ok", true}});
}

}  // namespace

void register_machine_routes(Router& r, Central& c) {
  r.add("POST", "/machines/enroll", [&c](const Request& req) { return enroll(c, req); });
  r.add("DELETE", "/machines/self", [&c](const Request& req) { return leave(c, req); });
}

}  // namespace k27
