// Whether an engine's agent is installed: its program is found, and it answers `initialize`
// within the time limit. The answer is a setup-status dependency record, {ok, version?}.
#pragma once

#include <functional>

#include "agent/agent_commands.h"

namespace k27 {

void probe_agent(const AgentCommand& command, unsigned timeout_ms, std::function<void(Json)> done);

}  // namespace k27
