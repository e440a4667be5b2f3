/*
 * Maps the HTTP paths for accounts and connections onto the kernel's two services for them.
 * Handlers take path parameters by position, so params[0] is the first placeholder in the pattern.
 * A connect job is started with a POST, then queried, given a code or cancelled under its id.
 */
#include "accounts.h"
#include "connections.h"
#include "routes/routes.h"

namespace k27 {

void register_account_routes(Router& r, Kernel& k) {
  r.add("GET", "/accounts", [&k](const Request&) { return HttpResponse::ok(k.accounts->list()); });
  // respond turns the service's Outcome, success or failure, into the HTTP answer; the plain lists
  // go straight to ok.
  r.add("DELETE", "/accounts/{id}", [&k](const Request& req) { return k.respond(k.accounts->remove(req.params[0])); });
  r.add("GET", "/accounts/{id}/window", [&k](const Request& req) { return k.respond(k.accounts->window(req.params[0])); });
  r.add("POST", "/accounts/connect", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.accounts->connect(body); });
  });
  r.add("GET", "/accounts/connect/{id}",
        [&k](const Request& req) { return k.respond(k.accounts->connect_status(req.params[0])); });
  r.add("POST", "/accounts/connect/{id}/code", [&k](const Request& req) {
    // Capturing req by reference holds because with_body runs the action before it returns.
    return with_body(req, k, [&k, &req](const Json& body) { return k.accounts->connect_code(req.params[0], body); });
  });
  r.add("DELETE", "/accounts/connect/{id}",
        [&k](const Request& req) { return k.respond(k.accounts->connect_cancel(req.params[0])); });
  // The simulated engine login page, opened in a browser that has no token: the job id and a
  // random nonce in the path stand in for it.
  for (const char* method : {"GET", "POST"}) {
    // One handler serves both methods and passes the request along; what login_page returns goes
    // out as it is, without respond.
    r.add(method, "/connect-login/{job}/{nonce}",
          [&k](const Request& req) { return k.accounts->login_page(req.params[0], req.params[1], req); });
  }

  r.add("GET", "/connections/providers", [](const Request&) { return HttpResponse::ok(ConnectionService::providers()); });
  r.add("GET", "/connections", [&k](const Request&) { return HttpResponse::ok(k.connections->list()); });
  r.add("POST", "/connections", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.connections->create(body); });
  });
  r.add("PATCH", "/connections/{id}", [&k](const Request& req) {
    return with_body(req, k, [&k, &req](const Json& body) { return k.connections->patch(req.params[0], body); });
  });
  r.add("DELETE", "/connections/{id}", [&k](const Request& req) { return k.respond(k.connections->remove(req.params[0])); });
}

}  // namespace k27
