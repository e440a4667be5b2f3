#include "lib/command_table.h"

#include "lib/args.h"
#include "lib/kernel_sidecar.h"

namespace k27 {

using nlohmann::json;

CommandTable kernel_commands() {
  // The three kernel commands probe, sleep and wait (up to about 78 s): they run one at a time on
  // a worker in arrival order so the window keeps painting the page's progress text.
  return {
      {"ensure_kernel", Execution::SerialWorker,
       [](const json& args) -> CommandResult {
         auto port = arg_u16(args, "ensure_kernel", "port");
         if (!port) return std::unexpected(port.error());
         auto up = ensure_kernel(*port);
         if (!up) return std::unexpected(up.error());
         return json(*up);
       }},
      {"kernel_token", Execution::SerialWorker,
       [](const json&) -> CommandResult {
         auto token = kernel_token();
         if (!token) return std::unexpected(token.error());
         return json(*token);
       }},
      {"kernel_diag", Execution::SerialWorker,
       [](const json& args) -> CommandResult {
         auto port = arg_u16(args, "kernel_diag", "port");
         if (!port) return std::unexpected(port.error());
         return kernel_diag(*port);
       }},
  };
}

}  // namespace k27
