// One turn played by an agent over the protocol, mapped onto the kernel's events: message and
// thought chunks become message and reasoning deltas, tool calls and their updates become tool
// started / output / completed with their call ids, plans become reasoning, permission requests
// go through the policy and the approvals, and the prompt's answer (with the usage the agent
// reports, or an estimate) ends the turn.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_session.h"
#include "policy.h"

namespace k27 {

struct AgentTurnHooks {
  std::function<void(const std::string& type, Json payload)> emit;
  std::function<ToolAction(const std::string& tool, const Json& input)> decide;
  // Asks the user; `decided` hears "allow", "allow_always" or "deny" later. False when no
  // question was needed (an earlier "allow_always" covers the tool).
  std::function<bool(const std::string& tool, const Json& input, const std::string& risk,
                     std::function<void(const std::string& decision)> decided)>
      ask;
  // outcome: "completed" (cost and tokens), "failed" (the agent's own error, shown as is) or
  // "broken" (the agent misbehaved or ended; the error says how).
  std::function<void(const std::string& outcome, double cost_usd, const Json& tokens, const std::string& error)> finish;
  std::function<std::pair<double, double>()> prices;  // USD per million tokens in, out
  std::string window;                                 // the session's terminal window
};

class AgentTurn : public AgentListener {
 public:
  AgentTurn(std::shared_ptr<AgentSession> agent, AgentTurnHooks hooks, std::string input_text, Json prompt_meta);
  AgentTurn(const AgentTurn&) = delete;
  AgentTurn& operator=(const AgentTurn&) = delete;

  void start();
  // Stops at once; no hook is called afterwards.
  void cancel();
  // Text for the running turn: handed over mid-prompt where the agent accepts it, otherwise
  // sent as a follow-up prompt of the same turn.
  void steer(const std::string& text);

  void on_update(const Json& update) override;
  void on_permission(const Json& params, std::function<void(const std::string& kind)> answer) override;
  void on_extension(const std::string& method, const Json& params) override;
  void on_fault(const std::string& reason) override;

 private:
  struct Call {
    std::string tool;
    Json input = Json::object();
    std::string seen;    // output shown so far
    std::string denied;  // why it was refused, when it was
    bool ended = false;
  };
  void send_prompt(const std::string& text, const Json& meta);
  void on_answer(const Json& result, const std::string& error);
  Call& call_for(const Json& update);
  void tool_progress(const std::string& id, Call& call, const Json& update);
  void finish(const std::string& outcome, const std::string& error);
  void finish_completed(const Json& result);

  std::shared_ptr<AgentSession> m_agent;
  AgentTurnHooks m_hooks;
  std::string m_input_text;
  Json m_meta;
  bool m_done = false;
  std::vector<std::string> m_pending_steers;
  std::map<std::string, Call> m_calls;
  std::string m_message;    // text since the last message.completed
  size_t m_text_chars = 0;  // all text of the turn, for the estimate when the agent reports none
  std::optional<double> m_reported_cost;
};

// What the protocol's tool call is called in the kernel's events: the agent's own tool name where
// it gives one, else the canonical name of its kind.
std::string tool_name_of(const Json& tool_call);
// The text of a tool call's content: text blocks as they are, diffs as the file they change.
std::string content_text(const Json& content);

}  // namespace k27
