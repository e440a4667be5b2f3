// One entry of the native command table: the page calls it by exact name through the bridge.
// The table is plain data; the shell's bridge decides where each entry runs from `execution`.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace k27 {

// Failures are one plain string, shown by the web UI verbatim.
using CommandResult = std::expected<nlohmann::json, std::string>;

enum class Execution {
  // On the main loop, before the reply: only for commands that return at once (stop flags).
  Immediate,
  // On a worker, one at a time in arrival order: the kernel commands, which probe and wait.
  SerialWorker,
  // On the shared worker pool, concurrently: the voice commands, which block on audio.
  Worker,
};

struct NativeCommand {
  std::string_view name;
  Execution execution;
  // Decodes its arguments and runs; called on the thread `execution` names.
  std::function<CommandResult(const nlohmann::json& args)> run;
  // Optional: runs on the dispatching thread before the command is queued (for example resetting
  // a stop flag, so a stop that arrives right after the start is never lost).
  std::function<void(const nlohmann::json& args)> on_dispatch = {};
};

using CommandTable = std::vector<NativeCommand>;

// Exact, case-sensitive lookup; nullptr when the name is not in the table.
const NativeCommand* find_command(const CommandTable& table, std::string_view name);

}  // namespace k27
