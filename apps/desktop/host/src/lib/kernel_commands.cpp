#include "lib/kernel_commands.h"

#include "lib/args.h"
#include "lib/kernel_sidecar.h"
#include "lib/try.h"

namespace k27 {

using nlohmann::json;

namespace {

CommandResult run_ensure_kernel(const json& args) {
  K27_TRY(auto port, arg_u16(args, "ensure_kernel", "port"));
  K27_TRY(bool up, ensure_kernel(port));
  return json(up);
}

CommandResult run_kernel_token(const json&) {
  K27_TRY(auto token, kernel_token());
  return json(std::move(token));
}

CommandResult run_kernel_diag(const json& args) {
  K27_TRY(auto port, arg_u16(args, "kernel_diag", "port"));
  return kernel_diag(port);
}

}  // namespace

CommandTable kernel_commands() {
  // The three kernel commands probe, sleep and wait (up to about 78 s): they run one at a time on
  // a worker in arrival order so the window keeps painting the page's progress text.
  return {
      {"ensure_kernel", Execution::SerialWorker, run_ensure_kernel},
      {"kernel_token", Execution::SerialWorker, run_kernel_token},
      {"kernel_diag", Execution::SerialWorker, run_kernel_diag},
  };
}

}  // namespace k27
