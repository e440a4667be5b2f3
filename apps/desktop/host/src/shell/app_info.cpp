// shell:app.* — what the application calls itself and which version it is.
#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

namespace {

void version(Shell& shell, Window&, const json&, Reply reply) { reply.resolve(shell.context().version); }

void name(Shell& shell, Window&, const json&, Reply reply) { reply.resolve(shell.context().product_name); }

}  // namespace

Facility app_facility() {
  return {"app", {{"shell:app.version", version}, {"shell:app.name", name}}};
}

}  // namespace k27::shell
