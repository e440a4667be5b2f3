// Plays the steps of one turn on the main loop: text pieces, pauses, tool calls with their output,
// approvals, and the end of the turn. The demonstration agent runs it and speaks what it hears
// through the hooks below to the kernel; the runner itself owns no record.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/script.h"
#include "policy.h"

namespace k27 {

struct TurnHooks {
  std::function<void(const std::string& type, Json payload)> emit;
  std::function<ToolAction(const std::string& tool, const Json& input)> decide;
  // Asks for permission; `decided` is called later with "allow", "allow_always" or "deny".
  // `by_policy`: a tool call the policy may let through without asking. Returns false when no
  // question was needed.
  std::function<bool(const std::string& tool, const Json& input, const std::string& risk, bool by_policy,
                     std::function<void(const std::string& decision)> decided)>
      ask;
  // The turn is over: "completed" (with tokens, and the cost when the script gave one) or
  // "failed" (with the error).
  std::function<void(const std::string& outcome, std::optional<double> cost_usd, const Json& tokens,
                     const std::string& error)>
      finish;
  std::string window;  // the session's terminal window
};

class TurnRunner {
 public:
  // Steps played per main-loop turn before yielding, so a long script does not stall the server.
  static constexpr int k_steps_per_slice = 256;

  TurnRunner(std::vector<Step> steps, TurnHooks hooks, std::string input_text, bool demo);
  ~TurnRunner();
  TurnRunner(const TurnRunner&) = delete;
  TurnRunner& operator=(const TurnRunner&) = delete;

  void start();
  // Stops at once; no hook is called afterwards.
  void cancel();
  // Text handed to the running turn. The demonstration agent acknowledges it in its answer.
  void steer(const std::string& text);
  bool waiting_approval() const { return m_waiting; }

 private:
  static gboolean tick_cb(gpointer self);
  void schedule(int64_t ms);
  void pump();
  void run_tool(const Step& step);
  void tool_outcome(const Step& step, bool allowed, bool policy_denied);
  void ask(const Step& step, bool by_policy, std::function<void(bool allowed)> then);
  void finish_completed(std::optional<double> cost, std::optional<Json> tokens);

  std::vector<Step> m_steps;
  TurnHooks m_hooks;
  std::string m_input_text;
  bool m_demo;
  size_t m_index = 0;
  guint m_timer = 0;
  bool m_done = false;
  bool m_waiting = false;
  bool m_last_allowed = true;
  std::string m_message;     // text since the last message.completed
  size_t m_text_chars = 0;   // all text of the turn, for the token estimate
};

}  // namespace k27
