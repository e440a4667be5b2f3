/*
 * Maps the HTTP paths for sessions, their turns and terminal snapshots onto the session service.
 * Handlers with a JSON body go through with_body, which refuses a bad one before the service is
 * called; the others pass the path parameter directly. Apart from the list, each answer is an
 * Outcome turned into HTTP by respond.
 */
#include "routes/routes.h"
#include "sessions.h"

namespace k27 {

void register_session_routes(Router& r, Kernel& k) {
  r.add("GET", "/sessions", [&k](const Request& req) {
    // Only the exact text `1` asks for the full list: `all=true` counts the same as leaving it
    // out.
    return HttpResponse::ok(k.sessions->list(req.query_value("all").value_or("") == "1"));
  });
  r.add("POST", "/sessions", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.sessions->create(body); });
  });
  r.add("POST", "/sessions/claim", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.sessions->claim(body); });
  });
  r.add("GET", "/sessions/{id}", [&k](const Request& req) { return k.respond(k.sessions->get(req.params[0])); });
  r.add("DELETE", "/sessions/{id}", [&k](const Request& req) {
    // The same strict test guards purging, so `purge=yes` removes the session without it.
    return k.respond(k.sessions->remove(req.params[0], req.query_value("purge").value_or("") == "1"));
  });
  r.add("GET", "/sessions/{id}/agent-log",
        [&k](const Request& req) { return k.respond(k.sessions->agent_log(req.params[0])); });
  r.add("GET", "/sessions/{id}/export",
        [&k](const Request& req) { return k.respond(k.sessions->export_session(req.params[0])); });
  r.add("POST", "/sessions/{id}/turns", [&k](const Request& req) {
    // The action runs inside with_body, so the reference to req is still valid when params[0] is
    // read.
    return with_body(req, k, [&k, &req](const Json& body) { return k.sessions->start_turn(req.params[0], body); });
  });
  r.add("POST", "/sessions/{id}/steer", [&k](const Request& req) {
    return with_body(req, k, [&k, &req](const Json& body) { return k.sessions->steer(req.params[0], body); });
  });
  r.add("POST", "/sessions/{id}/interrupt",
        [&k](const Request& req) { return k.respond(k.sessions->interrupt(req.params[0])); });
  r.add("POST", "/stop-all", [&k](const Request&) { return k.respond(k.sessions->stop_all()); });
  r.add("GET", "/terminal/{window}/snapshot",
        [&k](const Request& req) { return k.respond(k.sessions->terminal_snapshot(req.params[0])); });
}

}  // namespace k27
