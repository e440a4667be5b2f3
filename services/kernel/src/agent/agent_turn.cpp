/*
 * Carries one user turn: sends the prompt, turns the agent's updates into kernel events through
 * the hooks, settles permission requests and reports the outcome with tokens and cost. start waits
 * for the agent; updates and permission requests then come in while the prompt runs, and on_answer
 * or on_fault ends the turn, unless queued steering text calls for another prompt first. Once
 * m_done is set, late callbacks emit nothing and the finish hook is not called again. A cancelled
 * turn ends without that hook.
 */
#include "agent/agent_turn.h"

#include <cmath>

namespace k27 {

namespace {

// Returns a reference into j or to one shared empty object, so callers can look up keys without
// checks. j must outlive the reference.
const Json& k27_meta(const Json& j) {
  static const Json empty = Json::object();
  if (!j.is_object() || !j.contains("_meta") || !j["_meta"].is_object()) return empty;
  const Json& m = j["_meta"];
  return m.contains("k27") && m["k27"].is_object() ? m["k27"] : empty;
}

// Content other than text gives an empty string, which on_update skips.
std::string chunk_text(const Json& update) {
  const Json content = update.value("content", Json::object());
  if (content.is_object() && content.value("type", "") == "text") return content.value("text", "");
  return {};
}

// One line per entry: "completed" gives "- [x] ", "in_progress" gives "- [~] ", and any other or
// missing status counts as open.
std::string plan_text(const Json& update) {
  std::string out = "Plan:\n";
  for (const auto& e : update.value("entries", Json::array())) {
    if (!e.is_object()) continue;
    const std::string status = e.value("status", "");
    out += status == "completed" ? "- [x] " : status == "in_progress" ? "- [~] " : "- [ ] ";
    out += e.value("content", "") + "\n";
  }
  return out;
}

}  // namespace

// The most specific source wins: our own `tool` name, then a `toolName` under any other _meta key,
// then the kind, then the title. A call of kind "search" with no _meta becomes "fs.read"; one with
// an unlisted kind and no title becomes "tool".
std::string tool_name_of(const Json& call) {
  if (auto name = get_string(k27_meta(call), "tool")) return *name;
  if (call.contains("_meta") && call["_meta"].is_object()) {
    for (const auto& [key, value] : call["_meta"].items())
      if (value.is_object())
        if (auto name = get_string(value, "toolName")) return *name;
  }
  static const std::map<std::string, std::string> by_kind = {
      {"execute", "bash"}, {"read", "fs.read"},   {"search", "fs.read"}, {"edit", "fs.write"},
      {"delete", "fs.write"}, {"move", "fs.write"}, {"fetch", "net.fetch"}, {"think", "think"}};
  auto it = by_kind.find(call.value("kind", ""));
  if (it != by_kind.end()) return it->second;
  std::string title = call.value("title", "");
  return title.empty() ? "tool" : title;
}

// Joins the text blocks in order; a diff contributes just a line with its path, not the changed
// text.
std::string content_text(const Json& content) {
  std::string out;
  for (const auto& item : content.is_array() ? content : Json::array()) {
    if (!item.is_object()) continue;
    const std::string type = item.value("type", "");
    if (type == "content") {
      const Json block = item.value("content", Json::object());
      if (block.is_object() && block.value("type", "") == "text") out += block.value("text", "");
    } else if (type == "diff") {
      out += "✎ " + item.value("path", "") + "\n";
    }
  }
  return out;
}

AgentTurn::AgentTurn(std::shared_ptr<AgentSession> agent, AgentTurnHooks hooks, std::string input_text, Json prompt_meta)
    : m_agent(std::move(agent)), m_hooks(std::move(hooks)), m_input_text(std::move(input_text)), m_meta(std::move(prompt_meta)) {}

void AgentTurn::start() {
  m_agent->ensure_ready([this](const std::string& error) {
    // The turn may have been cancelled while the agent was starting.
    if (m_done) return;
    if (!error.empty()) {
      finish("broken", error);
      return;
    }
    send_prompt(m_input_text, m_meta);
  });
}

void AgentTurn::send_prompt(const std::string& text, const Json& meta) {
  m_agent->prompt(text, meta, this, [this](const Json& result, const std::string& error) { on_answer(result, error); });
}

void AgentTurn::cancel() {
  if (m_done) return;
  // Set before the agent is told, so that whatever calls back during the cancel finds the turn
  // over.
  m_done = true;
  m_agent->cancel();
}

void AgentTurn::steer(const std::string& text) {
  if (m_done) return;
  m_input_text += "\n" + text;
  if (!m_agent->steer(text)) m_pending_steers.push_back(text);
}

// The first update that names an id creates the call and emits tool.started, even if it is a
// `tool_call_update`. The tool's name is fixed at that point, so later events of the call carry
// the same one.
AgentTurn::Call& AgentTurn::call_for(const Json& update) {
  const std::string id = update.value("toolCallId", "");
  auto it = m_calls.find(id);
  if (it != m_calls.end()) return it->second;
  Call& call = m_calls[id];
  call.tool = tool_name_of(update);
  if (update.contains("rawInput")) call.input = update["rawInput"];
  Json started = {{"tool", call.tool}, {"input", call.input}};
  if (!id.empty()) started["callId"] = id;
  m_hooks.emit("tool.started", std::move(started));
  return call;
}

void AgentTurn::tool_progress(const std::string& id, Call& call, const Json& update) {
  // A call ends once; later updates for it are dropped, so tool.completed is not repeated.
  if (call.ended) return;
  if (update.contains("content") && update["content"].is_array()) {
    // Each update carries the whole content so far; only what is new is passed on.
    const std::string full = content_text(update["content"]);
    // With "ab" seen and "abcd" arriving, the chunk is "cd". Content that no longer starts with
    // what was seen has been rewritten and is passed on whole.
    std::string chunk = full.rfind(call.seen, 0) == 0 ? full.substr(call.seen.size()) : full;
    call.seen = full;
    if (!chunk.empty()) {
      m_text_chars += chunk.size() / 4;
      m_hooks.emit("tool.output.delta", Json{{"tool", call.tool}, {"chunk", chunk}, {"callId", id}});
      m_hooks.emit("terminal.output", Json{{"window", m_hooks.window}, {"chunk", chunk}});
    }
  }
  const std::string status = update.value("status", "");
  if (status != "completed" && status != "failed") return;
  call.ended = true;
  // A denied call counts as not ok even if the agent reports it completed, and the reason for the
  // denial goes before the agent's own summary.
  Json done = {{"tool", call.tool}, {"ok", status == "completed" && call.denied.empty()}, {"callId", id}};
  if (!call.denied.empty()) done["summary"] = call.denied;
  else if (auto summary = get_string(k27_meta(update), "summary")) done["summary"] = *summary;
  m_hooks.emit("tool.completed", std::move(done));
}

void AgentTurn::on_update(const Json& update) {
  if (m_done) return;
  const std::string kind = update.value("sessionUpdate", "");
  if (kind == "agent_message_chunk") {
    std::string text = chunk_text(update);
    if (text.empty()) return;
    m_message += text;
    m_text_chars += text.size();
    m_hooks.emit("message.delta", Json{{"text", std::move(text)}});
  } else if (kind == "agent_thought_chunk") {
    std::string text = chunk_text(update);
    if (text.empty()) return;
    m_text_chars += text.size();
    m_hooks.emit("reasoning.delta", Json{{"text", std::move(text)}});
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    Call& call = call_for(update);
    // Some calls bring their input only after the first update. It is kept for a later permission
    // request, though tool.started has already gone out without it; input that is already there is
    // not replaced.
    if (update.contains("rawInput") && call.input.empty()) call.input = update["rawInput"];
    tool_progress(update.value("toolCallId", ""), call, update);
  } else if (kind == "plan") {
    m_hooks.emit("reasoning.delta", Json{{"text", plan_text(update)}});
  } else if (kind == "usage_update") {
    const Json cost = update.value("cost", Json::object());
    // A cost without a currency is taken as USD, and one in another currency is ignored. The
    // latest amount replaces the earlier one.
    if (cost.is_object() && cost.value("currency", "USD") == "USD")
      if (auto amount = get_number(cost, "amount")) m_reported_cost = *amount;
  }
}

void AgentTurn::on_permission(const Json& params, std::function<void(const std::string& kind)> answer) {
  if (m_done) {
    answer("cancelled");
    return;
  }
  const Json tool_call = params.value("toolCall", Json::object());
  const std::string id = tool_call.value("toolCallId", "");
  auto known = m_calls.find(id);
  // A call already started keeps its name here, so the policy and the user see the same tool as in
  // tool.started. The request may leave out the input, and then the recorded one is used.
  const std::string tool = known != m_calls.end() ? known->second.tool : tool_name_of(tool_call);
  const Json input = tool_call.contains("rawInput") ? tool_call["rawInput"]
                     : known != m_calls.end()      ? known->second.input
                                                   : Json::object();
  const Json& meta = k27_meta(params);
  // Marks the call so that tool_progress reports it as not ok; a request for a call not yet seen
  // leaves no mark.
  auto deny = [this, id](const std::string& why) {
    auto it = m_calls.find(id);
    if (it != m_calls.end()) it->second.denied = why;
  };
  // An agent may insist that the user is asked (the scripted approvals do); otherwise the
  // policy decides first, as for any call.
  if (!meta.value("askUser", false)) {
    switch (m_hooks.decide(tool, input)) {
      case ToolAction::Allow:
        answer("allow_once");
        return;
      case ToolAction::Deny:
        deny("blocked by policy");
        answer("reject_once");
        return;
      case ToolAction::Ask:
        break;
    }
  }
  std::string risk = meta.value("risk", "");
  // Without a text from the agent, tool "bash" with command "ls" reads "bash: ls"; with no command
  // the title is shown, and failing that the tool's name.
  if (risk.empty()) {
    const std::string command = input.is_object() ? input.value("command", "") : "";
    const std::string title = tool_call.value("title", "");
    risk = !command.empty() ? tool + ": " + command : !title.empty() ? title : tool;
  }
  bool asked = m_hooks.ask(tool, input, risk, [this, answer, deny](const std::string& decision) {
    // After a cancel the session has already answered this request with "cancelled".
    if (m_done) return;
    if (decision == "deny") deny("denied");
    answer(decision == "allow_always" ? "allow_always" : decision == "allow" ? "allow_once" : "reject_once");
  });
  if (!asked) answer("allow_once");
}

void AgentTurn::on_extension(const std::string& method, const Json&) {
  if (m_done) return;
  if (method == "_k27/message_completed") {
    // The collected text is one whole message; clearing it lets the next chunk begin a new one.
    m_hooks.emit("message.completed", Json{{"text", m_message}});
    m_message.clear();
  }
}

void AgentTurn::on_fault(const std::string& reason) {
  if (m_done) return;
  finish("broken", reason);
}

void AgentTurn::on_answer(const Json& result, const std::string& error) {
  if (m_done) return;
  if (!error.empty()) {
    finish("failed", error);
    return;
  }
  // An answer without a stop reason counts as a normal end. Refusal and cancellation are checked
  // before the queued steering text, which is therefore not sent after them.
  const std::string stop = result.is_object() ? result.value("stopReason", "end_turn") : "end_turn";
  if (stop == "refusal") return finish("failed", "the agent refused to continue");
  if (stop == "cancelled") return finish("failed", "the agent cancelled the turn");
  if (!m_pending_steers.empty()) {
    std::string text;
    // Queued texts go out as one prompt, "a" and "b" as two paragraphs. The queue is emptied
    // before sending, so text that arrives later waits for the next answer.
    for (const auto& s : m_pending_steers) text += (text.empty() ? "" : "\n\n") + s;
    m_pending_steers.clear();
    send_prompt(text, Json::object());
    return;
  }
  finish_completed(result);
}

void AgentTurn::finish(const std::string& outcome, const std::string& error) {
  // Set before the hook runs, so nothing that the hook sets off can finish the turn twice.
  m_done = true;
  m_hooks.finish(outcome, 0, Json(), error);
}

void AgentTurn::finish_completed(const Json& result) {
  // An agent that marks its messages has sent this event through on_extension; for the others the
  // whole text goes out here.
  if (!m_agent->marks_messages() && !m_message.empty()) {
    m_hooks.emit("message.completed", Json{{"text", m_message}});
    m_message.clear();
  }
  Json tokens;
  const Json usage = result.is_object() ? result.value("usage", Json()) : Json();
  // One reported count is enough to use the agent's figures; the other is then 0.
  if (usage.is_object() && (usage.contains("inputTokens") || usage.contains("outputTokens"))) {
    tokens = Json{{"in", usage.value("inputTokens", int64_t{0})}, {"out", usage.value("outputTokens", int64_t{0})}};
    if (usage.contains("cachedReadTokens")) tokens["cacheRead"] = usage["cachedReadTokens"];
  } else {
    // A rough stand-in when the agent reports nothing: a fixed system prompt, the user's text
    // and the answer, at about four characters per token.
    tokens = Json{{"in", 1800 + static_cast<int64_t>(m_input_text.size() / 4)},
                  {"out", 1 + static_cast<int64_t>(m_text_chars / 4)},
                  {"cacheRead", 1200}};
  }
  // The answer's own cost comes first, then the last one from a `usage_update`, and only then a
  // price calculation.
  std::optional<double> cost = get_number(k27_meta(result), "costUsd");
  if (!cost) cost = m_reported_cost;
  if (!cost) {
    auto [pin, pout] = m_hooks.prices();
    double in = tokens.value("in", 0.0), out = tokens.value("out", 0.0);
    // Prices are per million tokens, and the result is rounded to a millionth: 1900 in at 3 and
    // 251 out at 15 make 9465 / 1e6 = 0.009465.
    cost = std::round((in * pin + out * pout) / 1e6 * 1e6) / 1e6;
  }
  m_done = true;
  m_hooks.finish("completed", *cost, tokens, {});
}

}  // namespace k27
