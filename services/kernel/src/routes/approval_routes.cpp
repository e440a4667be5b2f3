/*
 * Passes the user's decision on a pending approval, named by its id, to the session service.
 */
#include "routes/routes.h"
#include "sessions.h"

namespace k27 {

void register_approval_routes(Router& r, Kernel& k) {
  r.add("POST", "/approvals/{id}", [&k](const Request& req) {
    return with_body(req, k, [&k, &req](const Json& body) { return k.sessions->resolve_approval(req.params[0], body); });
  });
}

}  // namespace k27
