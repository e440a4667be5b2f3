/*
 * Turns JSON script steps into Step records and back again. Parsing reads one step at a time and
 * gives up on the whole script at the first malformed one, leaving the reason in the caller's
 * error string. Writing uses the same keys that parsing reads, with the defaults already filled
 * in, so a parsed script that is written out and parsed again keeps its values, including any call
 * ids that were made up on the first pass.
 */
#include "agent/script.h"

namespace k27 {

namespace {

bool read_step(const Json& j, Step& s, std::string& error) {
  if (!j.is_object() || j.empty()) {
    error = "each step is an object with one kind";
    return false;
  }
  // The first key that matches in this chain decides the kind, and the keys of later kinds are
  // ignored: a step with both delta and sleepMs is a Delta and does not pause.
  if (j.contains("delta")) {
    // The comma expression stores the reason in error and then returns false. The other one-line
    // refusals below work the same way.
    if (!j["delta"].is_string()) return error = "delta must be text", false;
    s.kind = Step::Kind::Delta;
    s.text = j["delta"].get<std::string>();
  } else if (j.contains("reasoning")) {
    if (!j["reasoning"].is_string()) return error = "reasoning must be text", false;
    s.kind = Step::Kind::Reasoning;
    s.text = j["reasoning"].get<std::string>();
  } else if (j.contains("sleepMs")) {
    auto ms = get_int(j, "sleepMs");
    // Zero is a valid pause and 3600000 (one hour) is the longest; 3600001 is refused.
    if (!ms || *ms < 0 || *ms > 3600000) return error = "sleepMs must be a whole number of milliseconds", false;
    s.kind = Step::Kind::Sleep;
    s.ms = *ms;
  } else if (j.contains("tool")) {
    const Json& t = j["tool"];
    auto name = get_string(t, "name");
    if (!name || name->empty()) return error = "tool needs a name", false;
    s.kind = Step::Kind::Tool;
    s.tool = *name;
    s.input = t.value("input", Json::object());
    // A script may leave callId out. The id made up here stays in the step, so every event of the
    // call and the written-back script carry the same one.
    s.call_id = get_string(t, "callId").value_or(random_hex(8));
    s.ok = get_bool(t, "ok").value_or(true);
    s.summary = get_string(t, "summary");
    s.by_policy = get_bool(t, "policy").value_or(false);
    if (t.contains("output")) {
      // A single string is shorthand for a list with one piece, so "hi" and ["hi"] give the same
      // step.
      if (t["output"].is_string()) s.output.push_back(t["output"].get<std::string>());
      else if (t["output"].is_array()) {
        for (const auto& c : t["output"]) {
          if (!c.is_string()) return error = "tool output must be text pieces", false;
          s.output.push_back(c.get<std::string>());
        }
      } else {
        return error = "tool output must be a list of text", false;
      }
    }
  } else if (j.contains("approval")) {
    const Json& a = j["approval"];
    auto tool = get_string(a, "tool");
    if (!tool || tool->empty()) return error = "approval needs a tool", false;
    s.kind = Step::Kind::Approval;
    s.tool = *tool;
    s.input = a.value("input", Json::object());
    // Without its own risk text the question falls back to the tool's name, so risk is filled for
    // a parsed approval unless the script gives an empty one.
    s.risk = get_string(a, "risk").value_or(*tool);
  } else if (j.contains("messageCompleted")) {
    s.kind = Step::Kind::MessageCompleted;
  } else if (j.contains("completed")) {
    const Json& c = j["completed"];
    // A bare true is accepted as well as an object; it leaves cost and tokens unset, and the turn
    // runner then estimates the tokens.
    if (!c.is_object() && !c.is_boolean()) return error = "completed must be an object", false;
    s.kind = Step::Kind::Completed;
    if (c.is_object()) {
      s.cost_usd = get_number(c, "costUsd");
      if (c.contains("tokens")) {
        if (!c["tokens"].is_object()) return error = "tokens must be an object", false;
        s.tokens = c["tokens"];
      }
    }
  } else if (j.contains("failed")) {
    if (!j["failed"].is_string()) return error = "failed must be text", false;
    s.kind = Step::Kind::Failed;
    s.text = j["failed"].get<std::string>();
  } else {
    error = "unknown step kind";
    return false;
  }
  // The condition sits beside the kind key and is read for every kind. Without it the step keeps
  // its default, Always.
  if (auto when = get_string(j, "when")) {
    if (*when == "allowed") s.when = Step::When::Allowed;
    else if (*when == "denied") s.when = Step::When::Denied;
    else return error = "when must be allowed or denied", false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<Step>> parse_script(const Json& steps, std::string& error) {
  if (!steps.is_array()) {
    error = "steps must be a list";
    return std::nullopt;
  }
  std::vector<Step> out;
  out.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    Step s;
    if (!read_step(steps[i], s, error)) {
      // Positions count from zero: a bad second step reads "step 1: delta must be text".
      error = "step " + std::to_string(i) + ": " + error;
      return std::nullopt;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Json script_to_json(const std::vector<Step>& steps) {
  Json out = Json::array();
  for (const auto& s : steps) {
    Json j;
    switch (s.kind) {
      case Step::Kind::Delta: j = {{"delta", s.text}}; break;
      case Step::Kind::Reasoning: j = {{"reasoning", s.text}}; break;
      case Step::Kind::Sleep: j = {{"sleepMs", s.ms}}; break;
      case Step::Kind::Tool: {
        Json t = {{"name", s.tool}, {"input", s.input}, {"callId", s.call_id}, {"ok", s.ok}, {"output", s.output},
                  {"policy", s.by_policy}};
        // Optional values are written only when set, so that reading them back still tells a
        // missing summary, cost or token count from an empty or zero one.
        if (s.summary) t["summary"] = *s.summary;
        j = {{"tool", t}};
        break;
      }
      case Step::Kind::Approval: j = {{"approval", {{"tool", s.tool}, {"input", s.input}, {"risk", s.risk}}}}; break;
      case Step::Kind::MessageCompleted: j = {{"messageCompleted", true}}; break;
      case Step::Kind::Completed: {
        Json c = Json::object();
        if (s.cost_usd) c["costUsd"] = *s.cost_usd;
        if (s.tokens) c["tokens"] = *s.tokens;
        j = {{"completed", c}};
        break;
      }
      case Step::Kind::Failed: j = {{"failed", s.text}}; break;
    }
    // Always has no written form; leaving the key out means the same to read_step.
    if (s.when == Step::When::Allowed) j["when"] = "allowed";
    if (s.when == Step::When::Denied) j["when"] = "denied";
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace k27
