/*
 * Plays a turn's steps in order from GLib main-loop callbacks and reports through the hooks. A
 * timer or idle source leads to the pump, which runs steps until it must pause, wait for an
 * approval, yield or end the turn. The done flag, the waiting flag and the step index are the
 * shared state that decides whether the pump may go on. An approval answer clears the waiting flag
 * and schedules the pump again, so a turn left waiting resumes only through that answer.
 */
#include "agent/turn_runner.h"

#include <cmath>

namespace k27 {

TurnRunner::TurnRunner(std::vector<Step> steps, TurnHooks hooks, std::string input_text, bool demo)
    : m_steps(std::move(steps)), m_hooks(std::move(hooks)), m_input_text(std::move(input_text)), m_demo(demo) {}

TurnRunner::~TurnRunner() {
  // The source holds a raw pointer to this runner, so it must be gone before the object is.
  if (m_timer) g_source_remove(m_timer);
}

void TurnRunner::start() { schedule(0); }

void TurnRunner::cancel() {
  // The flag also makes an approval answer that arrives later return without effect.
  m_done = true;
  if (m_timer) g_source_remove(m_timer);
  m_timer = 0;
}

void TurnRunner::steer(const std::string& text) {
  if (!m_demo || m_done) return;
  Step d;
  d.kind = Step::Kind::Delta;
  d.text = "\n\n> " + text + "\n\n";
  m_input_text += "\n" + text;
  // Inserted at the index of the next step, so it plays before the rest of the script. Nothing is
  // scheduled here: during a pause or an open approval the text appears once that ends.
  m_steps.insert(m_steps.begin() + static_cast<long>(m_index < m_steps.size() ? m_index : m_steps.size()), d);
}

void TurnRunner::schedule(int64_t ms) {
  // Replacing the pending source keeps at most one alive, so the pump is not driven by two timers.
  if (m_timer) g_source_remove(m_timer);
  m_timer = ms > 0 ? g_timeout_add(static_cast<guint>(ms), &TurnRunner::tick_cb, this)
                   : g_idle_add(&TurnRunner::tick_cb, this);
}

gboolean TurnRunner::tick_cb(gpointer self) {
  auto* r = static_cast<TurnRunner*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten before the pump runs;
  // otherwise schedule would try to remove an id that is already being retired.
  r->m_timer = 0;
  r->pump();
  return G_SOURCE_REMOVE;
}

void TurnRunner::pump() {
  int budget = k_steps_per_slice;
  while (!m_done && !m_waiting && m_index < m_steps.size()) {
    // Skipped steps use up the budget too. A script of 600 steps without pauses runs as 256, 256
    // and 88.
    if (budget-- <= 0) {
      schedule(0);
      return;
    }
    // A copy, because steer may insert into m_steps while a hook runs and invalidate a reference.
    // The index moves on first, so such an insert lands after the current step.
    const Step step = m_steps[m_index++];
    // The flag starts out true, so before any approval or tool call the "allowed" steps play and
    // the "denied" ones are skipped.
    if (step.when == Step::When::Allowed && !m_last_allowed) continue;
    if (step.when == Step::When::Denied && m_last_allowed) continue;
    switch (step.kind) {
      case Step::Kind::Delta:
        m_message += step.text;
        m_text_chars += step.text.size();
        m_hooks.emit("message.delta", Json{{"text", step.text}});
        break;
      case Step::Kind::Reasoning:
        m_text_chars += step.text.size();
        m_hooks.emit("reasoning.delta", Json{{"text", step.text}});
        break;
      case Step::Kind::Sleep:
        if (step.ms > 0) {
          schedule(step.ms);
          return;
        }
        break;
      case Step::Kind::Tool:
        run_tool(step);
        break;
      case Step::Kind::Approval:
        ask(step, false, [this](bool allowed) { m_last_allowed = allowed; });
        break;
      case Step::Kind::MessageCompleted:
        m_hooks.emit("message.completed", Json{{"text", m_message}});
        m_message.clear();
        break;
      case Step::Kind::Completed:
        finish_completed(step.cost_usd, step.tokens);
        return;
      case Step::Kind::Failed:
        m_done = true;
        m_hooks.finish("failed", std::nullopt, Json(), step.text);
        return;
    }
  }
  // A script without an ending step still completes. The waiting check matters when the last step
  // is a question: the index is already at the end, but the turn must stay open until the answer.
  if (!m_done && !m_waiting && m_index >= m_steps.size()) finish_completed(std::nullopt, std::nullopt);
}

void TurnRunner::ask(const Step& step, bool by_policy, std::function<void(bool allowed)> then) {
  // Set before the hook runs, so an answer given during the call itself clears it and is not
  // overwritten.
  m_waiting = true;
  bool asked = m_hooks.ask(step.tool, step.input, step.risk.empty() ? step.tool : step.risk, by_policy,
                           [this, then](const std::string& decision) {
                             if (m_done) return;
                             m_waiting = false;
                             // Any decision other than "deny" counts as permission, so "allow" and
                             // "allow_always" are equal here. The continuation runs before the
                             // pump is scheduled, which puts the tool's result ahead of later
                             // steps.
                             then(decision != "deny");
                             schedule(0);
                           });
  if (!asked) {
    m_waiting = false;
    // No scheduling is needed here: the pump that led to this call is still in its loop and
    // carries on.
    then(true);
  }
}

void TurnRunner::run_tool(const Step& step) {
  m_hooks.emit("tool.started", Json{{"tool", step.tool}, {"input", step.input}, {"callId", step.call_id}});
  if (!step.by_policy) {
    tool_outcome(step, true, false);
    return;
  }
  switch (m_hooks.decide(step.tool, step.input)) {
    case ToolAction::Allow:
      tool_outcome(step, true, false);
      break;
    case ToolAction::Deny:
      tool_outcome(step, false, true);
      break;
    case ToolAction::Ask: {
      Step question = step;
      std::string command = step.input.is_object() ? step.input.value("command", "") : "";
      // Tool "shell" with command "ls" asks with the risk "shell: ls"; without a command it is
      // just "shell".
      question.risk = command.empty() ? step.tool : step.tool + ": " + command;
      // The step is captured by value because the pump's local copy is gone by the time an answer
      // arrives.
      ask(question, true, [this, step](bool allowed) { tool_outcome(step, allowed, false); });
      break;
    }
  }
}

void TurnRunner::tool_outcome(const Step& step, bool allowed, bool policy_denied) {
  // Later conditional steps follow the permission, not the tool's success: a permitted call with
  // ok false still counts as allowed.
  m_last_allowed = allowed;
  if (allowed) {
    for (const auto& chunk : step.output) {
      // Tool output weighs a quarter of answer text in the estimate, rounded down per chunk: 100
      // bytes add 25, and 3 add nothing.
      m_text_chars += chunk.size() / 4;
      m_hooks.emit("tool.output.delta", Json{{"tool", step.tool}, {"chunk", chunk}, {"callId", step.call_id}});
      m_hooks.emit("terminal.output", Json{{"window", m_hooks.window}, {"chunk", chunk}});
    }
  }
  Json done = {{"tool", step.tool}, {"ok", allowed && step.ok}, {"callId", step.call_id}};
  if (!allowed) done["summary"] = policy_denied ? "blocked by policy" : "denied";
  else if (step.summary) done["summary"] = *step.summary;
  m_hooks.emit("tool.completed", done);
}

void TurnRunner::finish_completed(std::optional<double> cost, std::optional<Json> tokens) {
  m_done = true;
  if (!tokens) {
    // A rough stand-in for what an engine reports: a fixed system prompt, the user's text and the
    // answer, at about four characters per token.
    int64_t in = 1800 + static_cast<int64_t>(m_input_text.size() / 4);
    // With 400 bytes of input and 200 counted characters the estimate is 1900 in and 51 out; the
    // added one keeps out above zero.
    int64_t out = 1 + static_cast<int64_t>(m_text_chars / 4);
    tokens = Json{{"in", in}, {"out", out}, {"cacheRead", 1200}};
  }
  m_hooks.finish("completed", cost, *tokens, {});
}

}  // namespace k27
