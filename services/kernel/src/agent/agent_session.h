// The client side of the Agent Client Protocol for one kernel session: starts the agent,
// `initialize`, `session/new` (or `session/load` after a restart, where the agent offers it),
// one `session/prompt` at a time, `session/cancel`; answers the agent's permission requests
// through the running turn and its file requests through the session's FsGate. The agent
// process lives as long as this object, across turns; a fault ends it and the next turn starts
// a fresh one.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_commands.h"
#include "agent/fs_gate.h"
#include "agent/protocol_log.h"
#include "agent/rpc_channel.h"

namespace k27 {

// The running turn, as the agent session sees it.
class AgentListener {
 public:
  virtual ~AgentListener() = default;
  // The `update` of a `session/update` notification.
  virtual void on_update(const Json& update) = 0;
  // `answer` takes an option kind: "allow_once", "allow_always", "reject_once", or "cancelled".
  virtual void on_permission(const Json& params, std::function<void(const std::string& kind)> answer) = 0;
  // Notifications outside the protocol's own methods (names starting with "_").
  virtual void on_extension(const std::string& method, const Json& params) = 0;
  // The agent ended or broke the protocol while the prompt ran.
  virtual void on_fault(const std::string& reason) = 0;
};

class AgentSession {
 public:
  static constexpr int k_protocol_version = 1;
  // How long a cancelled prompt may take to answer before the agent is restarted for the next.
  static constexpr guint k_cancel_grace_ms = 2000;

  // error is empty on success; result is the prompt's answer.
  using PromptDone = std::function<void(const Json& result, const std::string& error)>;

  AgentSession(AgentCommand command, std::string cwd, std::vector<std::string> env, std::shared_ptr<ProtocolLog> log);
  ~AgentSession();
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // Starts the agent when needed; `then` hears an empty error once a prompt may be sent.
  void ensure_ready(std::function<void(const std::string& error)> then);
  void prompt(const std::string& text, const Json& meta, AgentListener* listener, PromptDone done);
  // Stops the running prompt: no callback of it is called afterwards, open permission requests
  // are answered "cancelled", and the agent is told with `session/cancel`.
  void cancel();
  // Hands text to the running prompt when the agent accepts it mid-prompt; false otherwise.
  bool steer(const std::string& text);

  void set_fs_gate(FsGate gate) { m_gate = std::move(gate); }
  const AgentCommand& command() const { return m_command; }
  // The agent marks the end of each message itself (otherwise the kernel does at the turn's end).
  bool marks_messages() const { return m_marks_messages; }
  pid_t pid() const { return m_channel ? m_channel->pid() : 0; }

 private:
  void start();
  void open_session();
  void became_ready();
  void fault(const std::string& reason);
  void on_request(const std::string& method, const Json& params, const Json& id);
  void on_notification(const std::string& method, const Json& params);
  void answer_permission(const Json& id, const Json& options, const std::string& kind);
  void clear_timer(guint& timer);

  AgentCommand m_command;
  std::string m_cwd;
  std::vector<std::string> m_env;
  std::shared_ptr<ProtocolLog> m_log;
  FsGate m_gate;
  std::unique_ptr<RpcChannel> m_channel;
  bool m_ready = false;
  bool m_initialized = false;
  bool m_can_load = false;
  bool m_marks_messages = false;
  bool m_can_steer = false;
  std::string m_session_id;  // the agent's own id for the session
  std::function<void(const std::string&)> m_waiter;
  guint m_start_timer = 0;
  guint m_grace_timer = 0;
  bool m_prompt_open = false;  // a prompt has not answered yet (perhaps a cancelled one)
  AgentListener* m_listener = nullptr;
  PromptDone m_done;
  std::map<std::string, std::function<void()>> m_open_permissions;  // id → answer "cancelled"
};

}  // namespace k27
