#include <unistd.h>

#include <gtk/gtk.h>

#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

Facility app_facility() {
  Facility f{"app", {}};
  f.operations["shell:app.version"] = [](Shell& shell, Window&, const json&, Reply reply) {
    reply.resolve(shell.context().version);
  };
  f.operations["shell:app.name"] = [](Shell& shell, Window&, const json&, Reply reply) {
    reply.resolve(shell.context().product_name);
  };
  return f;
}

Facility process_facility() {
  Facility f{"process", {}};
  f.operations["shell:process.exit"] = [](Shell&, Window&, const json& args, Reply) {
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    std::exit(code);
  };
  f.operations["shell:process.relaunch"] = [](Shell&, Window&, const json&, Reply reply) {
    // A detached copy, then exit: exec'ing in place would leave the old web processes behind.
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return reply.reject("cannot find the running executable");
    exe[n] = '\0';
    char* argv[] = {exe, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string message = error ? error->message : "cannot relaunch";
      g_clear_error(&error);
      return reply.reject(message);
    }
    std::exit(0);
  };
  return f;
}

Facility updater_facility() {
  // The update check lands with its own work; until then there is never an update to offer.
  Facility f{"updater", {}};
  f.operations["shell:updater.check"] = [](Shell&, Window&, const json&, Reply reply) { reply.resolve(nullptr); };
  f.operations["shell:updater.install"] = [](Shell&, Window&, const json&, Reply reply) {
    reply.reject("no update available");
  };
  return f;
}

}  // namespace k27::shell
