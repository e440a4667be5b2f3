// shell:process.* — ending the application, or starting it again.
#include <unistd.h>

#include <cstdlib>

#include <glib.h>

#include "lib/glib_ptr.h"
#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

namespace {

void exit_process(Shell&, Window&, const json& args, Reply) {
  int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
  std::exit(code);
}

void relaunch(Shell&, Window&, const json&, Reply reply) {
  // A detached copy, then exit: exec'ing in place would leave the old web processes behind.
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return reply.reject("cannot find the running executable");
  exe[n] = '\0';
  char* argv[] = {exe, nullptr};
  GErrorPtr error;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, out_ptr(error)))
    return reply.reject(message_or(error, "cannot relaunch"));
  std::exit(0);
}

}  // namespace

Facility process_facility() {
  return {"process", {{"shell:process.exit", exit_process}, {"shell:process.relaunch", relaunch}}};
}

}  // namespace k27::shell
