// shell:updater.* — the update check lands with its own work; until then there is never an
// update to offer.
#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

namespace {

void check(Shell&, Window&, const json&, Reply reply) { reply.resolve(nullptr); }

void install(Shell&, Window&, const json&, Reply reply) { reply.reject("no update available"); }

}  // namespace

Facility updater_facility() {
  return {"updater", {{"shell:updater.check", check}, {"shell:updater.install", install}}};
}

}  // namespace k27::shell
