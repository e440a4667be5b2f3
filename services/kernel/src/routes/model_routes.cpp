/*
 * Serves the model list, giving the lister the config's `managed` record, or null without one.
 */
#include "routes/routes.h"

namespace k27 {

void register_model_routes(Router& r, Kernel& k) {
  r.add("GET", "/models", [&k](const Request&) {
    return HttpResponse::ok(Json{{"models", k.models.list(k.config.doc().value("managed", Json()))}});
  });
}

}  // namespace k27
