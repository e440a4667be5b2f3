/*
 * Runs a synchronous action on the request's JSON object and turns its Outcome into the response;
 * the action never sees a body that failed to parse or is, say, a list.
 */
#include "routes/routes.h"

namespace k27 {

HttpResponse with_body(const Request& req, Kernel& kernel, const std::function<Outcome(const Json&)>& action) {
  auto body = req.json();
  if (!body) return kernel.fail(400, "bad_json");
  if (!body->is_object()) return kernel.fail(400, "invalid_field", {{"field", "body"}});
  return kernel.respond(action(*body));
}

}  // namespace k27
