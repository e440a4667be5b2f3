// The agent behind a session: which program, its environment (the user's HOME and PATH, its
// configured variables, the session's account key and the tool connections; never the kernel's
// token), the folders its file requests may reach, and its protocol log.
#include <glib.h>

#include "agent/agent_commands.h"
#include "connections.h"
#include "kernel.h"
#include "messages.h"
#include "sessions.h"

namespace k27 {

// Returns the variables for the agent's environment and appends to `secrets` the values that
// agent_for() passes to the session's log. The two differ on purpose: the server token and the
// command's own configured values go into `secrets` but not into the returned map.
std::map<std::string, std::string> SessionManager::agent_variables(const Live& s, const AgentCommand& command,
                                                                   std::vector<std::string>& secrets) const {
  std::map<std::string, std::string> vars;
  for (const auto& conn : m_kernel.store.all("connections")) {
    if (conn.value("status", "active") != "active") continue;
    auto values = m_kernel.secrets.get("connection:" + conn.value("id", ""));
    if (!values || !values->is_object()) continue;
    for (const auto& [name, value] : values->items()) {
      // check_env_name() returns an empty string for an acceptable name, so a bad name or a
      // non-string value skips that one entry and keeps the rest of the connection.
      if (!value.is_string() || !check_env_name(name).empty()) continue;
      vars[name] = value.get<std::string>();
      secrets.push_back(vars[name]);
    }
  }
  // Written after the connections, so the account's key wins when a connection sets the same
  // variable. The key joins `secrets` even when the engine has no variable for it.
  const std::string variable = api_key_variable(command.engine);
  if (auto key = m_kernel.secrets.get("account:" + s.record.value("accountId", ""))) {
    auto api_key = get_string(*key, "apiKey");
    if (api_key && !api_key->empty()) {
      secrets.push_back(*api_key);
      if (!variable.empty()) vars[variable] = *api_key;
    }
  }
  for (const auto& [name, value] : command.env) secrets.push_back(value);
  secrets.push_back(m_kernel.secrets.server_token());
  return vars;
}

// Built from the policy as it is now: the session's folder first, then the workspaces. agent_for()
// calls this each time, so a policy change reaches an agent that is already running at its next
// turn.
FsGate SessionManager::fs_gate_for(const Live& s) const {
  FsGate gate;
  const std::string cwd = s.record.value("cwd", "");
  if (!cwd.empty()) gate.folders.push_back(cwd);
  for (const auto& w : m_kernel.policy.document().value("workspaces", Json::array()))
    if (w.is_string()) gate.folders.push_back(w.get<std::string>());
  gate.open_read = m_kernel.policy.document().value("openRead", false);
  gate.full_trust = m_kernel.policy.document().value("fullTrust", false);
  gate.forbidden = [](const std::string& path) { return behind_red_line(path); };
  return gate;
}

// Returns the session's agent, reused or new, or null with `refusal` filled in and noted in the
// log. An agent that already exists is left in place on refusal.
std::shared_ptr<AgentSession> SessionManager::agent_for(Live& s, const AgentCommand& command, std::string& refusal) {
  std::vector<std::string> secrets;
  auto vars = agent_variables(s, command, secrets);
  auto env = agent_environment(command, vars);
  if (!find_program(command.command, g_getenv("PATH") ? g_getenv("PATH") : "")) {
    const bool demo = command.engine == k_demo_engine;
    // An engine without a package, or the demonstration agent, cannot be described as not
    // installed, so it gets the message about a missing program.
    refusal = message(m_kernel.lang(), command.package.empty() || demo ? "agent_program_missing" : "agent_not_installed",
                      {{"engine", command.engine}, {"command", command.command}, {"package", command.package}});
    s.log->add("note", refusal);
    return nullptr;
  }
  s.log->set_secrets(std::move(secrets));
  // Another program (a scripted turn after a real one, or a changed configuration) replaces it.
  if (s.agent && !(s.agent->command() == command)) s.agent.reset();
  std::string cwd = s.record.value("cwd", "");
  // A folder deleted since the session was created falls back to the user's home, as an empty one
  // does.
  if (cwd.empty() || !g_file_test(cwd.c_str(), G_FILE_TEST_IS_DIR)) cwd = g_get_home_dir();
  // Folder and environment are fixed when the agent is created; a reused one takes just the new
  // gate below.
  if (!s.agent) s.agent = std::make_shared<AgentSession>(command, cwd, std::move(env), s.log);
  s.agent->set_fs_gate(fs_gate_for(s));
  return s.agent;
}

void SessionManager::fail_soon(const std::string& sid, const std::string& tid, const std::string& error) {
  // After the answer to the request that started the turn, as any other failure would come.
  struct Ticket {
    // Holds ids rather than a Live pointer, because the session may be gone when the idle callback
    // runs.
    SessionManager* self;
    std::string sid, tid, error;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto* live = t->self->find(t->sid);
        // The turn may have been interrupted and another started in the meantime; comparing ids
        // keeps this error from failing the newer turn.
        if (live && !live->turn.is_null() && live->turn.value("id", "") == t->tid)
          t->self->on_turn_finished(t->sid, "failed", 0, Json(), t->error);
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, sid, tid, error}, [](gpointer p) { delete static_cast<Ticket*>(p); });
}

Outcome SessionManager::agent_log(const std::string& id) const {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  Json out = {{"sessionId", id}, {"entries", s->log->entries()}};
  if (s->agent) {
    out["engine"] = s->agent->command().engine;
    // The pid is left out when there is no process to name.
    if (s->agent->pid() > 0) out["pid"] = s->agent->pid();
  }
  return Outcome::of(out);
}

}  // namespace k27
