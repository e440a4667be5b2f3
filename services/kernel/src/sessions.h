// Sessions, their turns and approvals: creation, the per-session queue, the concurrency caps,
// steering, interruption, and the restart rule (sessions come back from the database with
// `live: false`). One class, three files: sessions.cpp (records), session_turns.cpp (turns),
// session_approvals.cpp (approvals). The route of a new session is session_routing, its record
// session_record, the caps on spending and turns budget.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_turn.h"
#include "agent/protocol_log.h"
#include "budget.h"
#include "outcome.h"

namespace k27 {

class Kernel;

class SessionManager {
 public:
  explicit SessionManager(Kernel& kernel);
  ~SessionManager();

  void load();

  Outcome create(const Json& body);
  Outcome get(const std::string& id) const;
  Json list(bool all) const;
  Outcome remove(const std::string& id, bool purge);
  Outcome claim(const Json& body);
  Outcome export_session(const std::string& id);

  Outcome start_turn(const std::string& id, const Json& body);
  Outcome steer(const std::string& id, const Json& body);
  Outcome interrupt(const std::string& id);
  Outcome stop_all();
  Outcome resolve_approval(const std::string& approval_id, const Json& body);
  // A question that belongs to no session (a desktop action): `decided` hears the decision, "deny"
  // when it expires or the kernel is reset.
  void ask_detached(const std::string& tool, const Json& input, const std::string& risk,
                    std::function<void(const std::string&)> decided);

  Outcome terminal_snapshot(const std::string& window) const;
  // The recent conversation with the session's agent, secrets redacted.
  Outcome agent_log(const std::string& id) const;
  // Open, live sessions as {id, title, engine}.
  Json open_brief() const;
  bool exists(const std::string& id) const { return m_sessions.count(id) > 0; }

  // A record built elsewhere (the test seed) becomes a live session, stored.
  void add(const Json& record);
  void save_turn(const Json& turn);
  // Test control: drops every session without announcing it.
  void reset();
  void shutdown();

 private:
  struct Live {
    Json record;
    std::deque<Json> queue;  // turn records waiting their turn
    Json turn;               // the running turn's record, null when none
    std::unique_ptr<AgentTurn> runner;
    std::shared_ptr<AgentSession> agent;  // the agent process, kept across turns
    std::shared_ptr<ProtocolLog> log = std::make_shared<ProtocolLog>();
    std::set<std::string> always_allowed;  // canonical tool names ("allow_always")
    guint timeout = 0;
    int64_t turn_started_ms = 0;
    std::string terminal;  // recent output of the session's terminal window
  };
  struct PendingApproval {
    Json record;
    guint timer = 0;
    std::function<void(const std::string&)> decided;
  };

  Live* find(const std::string& id) const;
  void set_status(Live& s, const std::string& status);
  void save_session(const Live& s);
  bool can_start(const Live& s) const;
  void start_next(Live& s);
  void start_turn_now(Live& s, Json turn);
  void on_turn_finished(const std::string& session_id, const std::string& outcome, double cost,
                        const Json& tokens, const std::string& error);
  void end_turn(Live& s, const std::string& status, const Json& extra);
  void interrupt_session(Live& s, int& count);
  void schedule_waiting();
  bool ask(Live& s, const std::string& tool, const Json& input, const std::string& risk,
           std::function<void(const std::string&)> decided);
  void open_approval(const std::string& session_id, const std::string& turn_id, const std::string& tool,
                     const Json& input, const std::string& risk, std::function<void(const std::string&)> decided);
  void resolve(const std::string& approval_id, const std::string& decision, const std::string& by, bool resume);
  void drop_approvals_of(const std::string& session_id, const std::string& by);
  void bury(std::unique_ptr<AgentTurn> runner);
  // The agent that plays the next turn (started when needed), or why none can.
  std::shared_ptr<AgentSession> agent_for(Live& s, const AgentCommand& command, std::string& refusal);
  std::map<std::string, std::string> agent_variables(const Live& s, const AgentCommand& command,
                                                     std::vector<std::string>& secrets) const;
  FsGate fs_gate_for(const Live& s) const;
  void fail_soon(const std::string& session_id, const std::string& turn_id, const std::string& error);
  static gboolean reap_cb(gpointer self);

  Kernel& m_kernel;
  BudgetGuard m_budget;
  std::map<std::string, std::unique_ptr<Live>> m_sessions;
  std::map<std::string, PendingApproval> m_approvals;
  std::vector<std::unique_ptr<AgentTurn>> m_graveyard;
  guint m_reap = 0;
  std::map<std::string, std::string> m_windows;  // terminal window → session id
};

// Checks a turn input and fills its defaults; nothing (and the bad field) when invalid.
std::optional<Json> read_turn_input(const Json& body, std::string& bad_field);

}  // namespace k27
