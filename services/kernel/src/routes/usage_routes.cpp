/*
 * Answers GET /usage with the accounts' usage, wrapped by the kernel's respond().
 */
#include "accounts.h"
#include "routes/routes.h"

namespace k27 {

void register_usage_routes(Router& r, Kernel& k) {
  r.add("GET", "/usage", [&k](const Request&) { return k.respond(k.accounts->usage()); });
}

}  // namespace k27
