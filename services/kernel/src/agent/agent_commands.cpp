/*
 * Works out which program to run for an engine, with its arguments, environment and start timeout.
 * agent_command starts from the built-in defaults and lets the agents section of the config
 * override them. It reads that section with typed getters that throw on a wrong type, so the
 * section has to satisfy check_agents_config first. find_program resolves a command to an
 * executable, and agent_environment builds the variables for it.
 */
#include "agent/agent_commands.h"

#include <glib.h>
#include <unistd.h>

#include "connections.h"

namespace k27 {

namespace {

struct Default {
  const char* engine;
  const char* command;
  std::initializer_list<const char*> args;
  const char* package;
};

// The usual entry points: two engines speak the protocol through published adapters, one
// natively behind a flag.
const Default k_defaults[] = {
    {"claude", "claude-code-acp", {}, "@zed-industries/claude-code-acp"},
    {"codex", "codex-acp", {}, "@zed-industries/codex-acp"},
    {"gemini", "gemini", {"--experimental-acp"}, "@google/gemini-cli"},
};

constexpr int64_t k_max_start_timeout_sec = 600;

bool engine_name_ok(const std::string& engine) {
  if (engine == "claude" || engine == "codex" || engine == "gemini") return true;
  // The demo engine cannot be configured: agent_command answers for it before looking at the
  // config, so an entry would have no effect.
  return engine.rfind("acp:", 0) == 0 && engine.size() > 4 && engine != k_demo_engine;
}

std::string own_folder() {
  // The link names the running binary, so the result does not depend on the working directory. It
  // is empty if the link cannot be read.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

}  // namespace

AgentCommand demo_agent_command() {
  AgentCommand c;
  c.engine = k_demo_engine;
  c.command = own_folder() + "/" + k_demo_agent_program;
  c.start_timeout_sec = 10;
  return c;
}

std::optional<AgentCommand> agent_command(const Json& config, const std::string& engine) {
  if (engine == k_demo_engine) return demo_agent_command();
  AgentCommand c;
  c.engine = engine;
  for (const auto& d : k_defaults) {
    if (engine != d.engine) continue;
    c.command = d.command;
    for (const char* a : d.args) c.args.push_back(a);
    c.package = d.package;
  }
  const Json agents = config.value("agents", Json::object());
  if (agents.is_object() && agents.contains(engine) && agents[engine].is_object()) {
    const Json& e = agents[engine];
    c.configured = true;
    c.command = e.value("command", c.command);
    // Arguments are replaced, not merged: an entry for gemini that gives only a command runs
    // without --experimental-acp. The package, in contrast, keeps its default when absent.
    c.args.clear();
    for (const auto& a : e.value("args", Json::array())) c.args.push_back(a.get<std::string>());
    const Json env = e.value("env", Json::object());
    for (const auto& [k, v] : env.items()) c.env[k] = v.get<std::string>();
    c.start_timeout_sec = e.value("startTimeoutSec", c.start_timeout_sec);
    c.package = e.value("package", c.package);
  }
  // Reached with no command when an engine has neither a default nor a config entry.
  if (c.command.empty()) return std::nullopt;
  return c;
}

std::vector<std::string> known_engines(const Json& config) {
  std::vector<std::string> out;
  for (const auto& d : k_defaults) out.push_back(d.engine);
  const Json agents = config.value("agents", Json::object());
  if (agents.is_object())
    for (const auto& [engine, v] : agents.items())
      if (engine.rfind("acp:", 0) == 0) out.push_back(engine);
  return out;
}

// Returns the path of the first bad field, such as agents.codex.args, or an empty string when
// everything is valid. A command is required even for engines that have a default.
std::string check_agents_config(const Json& agents) {
  if (!agents.is_object()) return "agents";
  for (const auto& [engine, e] : agents.items()) {
    const std::string at = "agents." + engine;
    if (!engine_name_ok(engine) || !e.is_object()) return at;
    auto command = get_string(e, "command");
    if (!command || command->empty()) return at + ".command";
    if (e.contains("args")) {
      if (!e["args"].is_array()) return at + ".args";
      for (const auto& a : e["args"])
        if (!a.is_string()) return at + ".args";
    }
    if (e.contains("env")) {
      if (!e["env"].is_object()) return at + ".env";
      for (const auto& [name, value] : e["env"].items())
        if (!value.is_string() || !check_env_name(name).empty()) return at + ".env." + name;
    }
    if (e.contains("startTimeoutSec")) {
      auto t = get_int(e, "startTimeoutSec");
      // Accepts 1 to 600 seconds; 0 and 601 are both refused.
      if (!t || *t <= 0 || *t > k_max_start_timeout_sec) return at + ".startTimeoutSec";
    }
    if (e.contains("package") && !e["package"].is_string()) return at + ".package";
  }
  return {};
}

std::optional<std::string> find_program(const std::string& command, const std::string& path_env) {
  // A command with a slash is taken as a path and PATH is not searched. Folders usually have the
  // execute bit too, hence the extra directory test.
  if (command.find('/') != std::string::npos) {
    if (g_file_test(command.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(command.c_str(), G_FILE_TEST_IS_DIR))
      return command;
    return std::nullopt;
  }
  gchar** dirs = g_strsplit(path_env.c_str(), ":", -1);
  std::optional<std::string> found;
  for (gchar** d = dirs; *d && !found; ++d) {
    // Shells read an empty PATH entry as the current folder; here it is skipped.
    if (!**d) continue;
    std::string full = std::string(*d) + "/" + command;
    if (g_file_test(full.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(full.c_str(), G_FILE_TEST_IS_DIR))
      found = full;
  }
  g_strfreev(dirs);
  return found;
}

// Begins with just HOME and PATH, so other variables of this process are not passed on. Later
// sources win: extra over the command's own variables, and those over the base.
std::vector<std::string> agent_environment(const AgentCommand& command, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  env["HOME"] = g_get_home_dir();
  const char* path = g_getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [k, v] : command.env) env[k] = v;
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::string api_key_variable(const std::string& engine) {
  if (engine == "claude") return "ANTHROPIC_API_KEY";
  if (engine == "codex") return "OPENAI_API_KEY";
  if (engine == "gemini") return "GEMINI_API_KEY";
  // Engines without a known variable, such as the acp: ones, get an empty name.
  return {};
}

}  // namespace k27
