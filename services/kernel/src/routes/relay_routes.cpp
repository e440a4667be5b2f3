// Remote access (/relay) and company enrolment (/managed/enroll): both trade a token for a
// machine record at the central service, so both answer once the central has.
#include "relay_service.h"
#include "routes/routes.h"

namespace k27 {

namespace {
// The body as a JSON object, then the asynchronous action; bad bodies answer at once.
void with_async_body(const Request& req, Kernel& k, const std::shared_ptr<Exchange>& ex,
                     const std::function<void(const Json&, RelayService::Done)>& action) {
  auto body = req.json();
  if (!body) return ex->reply(k.fail(400, "bad_json"));
  if (!body->is_object()) return ex->reply(k.fail(400, "invalid_field", {{"field", "body"}}));
  action(*body, [&k, ex](Outcome outcome) { ex->reply(k.respond(outcome)); });
}
}  // namespace

void register_relay_routes(Router& r, Kernel& k) {
  r.add("GET", "/relay/status", [&k](const Request&) { return HttpResponse::ok(k.relay->status()); });
  r.add_async("POST", "/relay/enroll", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    with_async_body(req, k, ex, [&k](const Json& body, RelayService::Done done) { k.relay->enroll(body, done); });
  });
  r.add("DELETE", "/relay", [&k](const Request&) { return k.respond(k.relay->disconnect()); });
  r.add_async("POST", "/managed/enroll", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    with_async_body(req, k, ex,
                    [&k](const Json& body, RelayService::Done done) { k.relay->managed_enroll(body, done); });
  });
}

}  // namespace k27
