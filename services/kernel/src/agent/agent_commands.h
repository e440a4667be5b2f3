// Which program speaks for an engine: the `agents` key of the kernel's config file maps an engine
// ("claude", "codex", "gemini" or "acp:<name>") to {command, args?, env?, startTimeoutSec?}. The
// three named engines have defaults at their usual entry points; "acp:demo" is always the
// demonstration agent installed next to the kernel. The key is read-only through /config: it
// names programs to run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

inline constexpr const char* k_demo_engine = "acp:demo";
inline constexpr const char* k_demo_agent_program = "k27-demo-agent";

struct AgentCommand {
  std::string engine;
  std::string command;  // a name looked up in PATH, or a path
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int64_t start_timeout_sec = 30;
  std::string package;  // the npm package that provides it, for the "install" message
  bool configured = false;  // written in the config file rather than a default

  bool operator==(const AgentCommand& o) const {
    return command == o.command && args == o.args && env == o.env;
  }
};

// The agent of an engine; nothing for an "acp:<name>" engine that no configuration names.
std::optional<AgentCommand> agent_command(const Json& config, const std::string& engine);
// The demonstration agent, which plays test scripts and the demonstration answer.
AgentCommand demo_agent_command();
// Engines whose agent the setup status reports: the named three, then every configured one.
std::vector<std::string> known_engines(const Json& config);
// Checks the `agents` value of the config file; the invalid dotted field, or empty.
std::string check_agents_config(const Json& agents);

// The absolute path of the program, looked up in `path_env` when it has no slash.
std::optional<std::string> find_program(const std::string& command, const std::string& path_env);

// The agent's whole environment: the user's HOME and PATH, then the configured variables, then
// what the session's account and the tool connections add. Nothing else of the kernel's.
std::vector<std::string> agent_environment(const AgentCommand& command, const std::map<std::string, std::string>& extra);
// The environment variable that carries an engine's API key.
std::string api_key_variable(const std::string& engine);

}  // namespace k27
