// A machine's side of enrolment: it trades a one-use relay enrolment token for its machine
// record and the credential it will later open its relay link with.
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
  for (const char* field : {"hostname", "os"}) {
    if (body->contains(field) && !(*body)[field].is_string() && !(*body)[field].is_null()) {
      return central_error(400, "invalid_field", {{"field", field}});
    }
  }
  const std::string address = client_address(req);
  const int64_t now = now_ms();
  if (int64_t wait = c.address_attempts.wait_ms(address, now)) return too_many_attempts(wait);
  c.address_attempts.record(address, now);

  auto live = c.records->tokens.find_live(token, TokenKind::Relay, now);
  if (!live || !c.records->tokens.consume(live->id, now)) return central_error(401, "token_invalid");
  c.address_attempts.forgive_one(address);
  std::string os = clean(get_string(*body, "os").value_or(""), 32);
  std::string machine_token = generate_token();
  std::string id = c.records->machines.create(live->user_id, clean(get_string(*body, "hostname").value_or(""), 255),
                                              os.empty() ? "linux" : os, c.hasher.hash(machine_token), now);
  if (id.empty()) return central_error(500, "internal_error");
  return HttpResponse::ok(Json{{"machineId", id}, {"machineToken", machine_token}});
}

}  // namespace

void register_machine_routes(Router& r, Central& c) {
  r.add("POST", "/machines/enroll", [&c](const Request& req) { return enroll(c, req); });
}

}  // namespace k27
