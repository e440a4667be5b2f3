// One registration function per area of the central's HTTP API, and the helpers they share:
// reading a JSON object body, finding the signed-in session, the client's address.
#pragma once

#include <optional>
#include <string>

#include "central.h"
#include "k27/router.h"

namespace k27 {

using RouteArea = void (*)(Router&, Central&);

void register_auth_routes(Router& router, Central& central);     // /auth/*
void register_me_routes(Router& router, Central& central);       // /me/*
void register_machine_routes(Router& router, Central& central);  // /machines/enroll, /machines/self
void register_relay_routes(Router& router, Central& central);    // /machine/{id}/…
void register_static_routes(Router& router, Central& central);   // /, /updates/, /instalar
// The relay link's WebSocket endpoint, which sits beside the router on the libsoup server.
void register_relay_link(SoupServer* server, Central& central);
void register_admin_person_routes(Router& router, Central& central);  // /admin/person*, key, machine, models
void register_admin_org_routes(Router& router, Central& central);     // /admin/ overview, provisioning, team
void register_super_routes(Router& router, Central& central);         // /super/*
void register_control_routes(Router& router, Central& central);  // /control (test-control server only)

// The body as a JSON object; otherwise `failure` is the 400 to answer.
std::optional<Json> object_body(const Request& req, HttpResponse& failure);

struct SignedIn {
  std::string token;
  AuthSession session;
  User user;
};
// The caller's live session from its bearer token; nothing (answer 401) otherwise.
std::optional<SignedIn> signed_in(const Request& req, Central& central);
HttpResponse unauthorized();

// The address sign-in attempts are counted against: the last hop of X-Forwarded-For, which the
// reverse proxy in front of a deployment appends, else the connection's peer.
std::string client_address(const Request& req);
// 429 with Retry-After, for a key that used up its attempts.
HttpResponse too_many_attempts(int64_t wait_ms);

}  // namespace k27
