// The steps a turn plays: what the built-in agent does, whether it comes from a test's script or
// from the demonstration answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

struct Step {
  enum class Kind { Delta, Reasoning, Sleep, Tool, Approval, MessageCompleted, Completed, Failed };
  // A step may depend on how the last approval of the turn went.
  enum class When { Always, Allowed, Denied };

  Kind kind = Kind::Delta;
  When when = When::Always;
  std::string text;  // delta and reasoning text, failure message
  int64_t ms = 0;    // sleep

  // tool and approval
  std::string tool;
  Json input = Json::object();
  std::string call_id;
  bool ok = true;
  std::optional<std::string> summary;
  std::vector<std::string> output;
  bool by_policy = false;  // the policy decides whether this call asks first
  std::string risk;

  // completed
  std::optional<double> cost_usd;
  std::optional<Json> tokens;
};

// Reads the steps of a test script; nothing (and a reason) when one step is malformed.
std::optional<std::vector<Step>> parse_script(const Json& steps, std::string& error);
// The same steps written back in the script's own form, for the agent that plays them.
Json script_to_json(const std::vector<Step>& steps);

}  // namespace k27
