// The permission policy: the document behind /policy, the presets the UI sends, and the decision
// for one tool call (allow, ask or deny). Tool names are read through the canonical tool table,
// so "Bash", "commandExecution" and "run_shell_command" are one rule's business.
#pragma once

#include <string>

#include "k27/json_util.h"

namespace k27 {

enum class ToolAction { Allow, Ask, Deny };

// The engine-independent name of a native tool name ("Bash" → "bash"); unknown names come back
// unchanged.
std::string canonical_tool(const std::string& native);

// The fixed red line (the secrets file, ~/.ssh, destructive system commands): true when the
// command, file or address crosses it. No preset, rule or trust level lets it through.
bool behind_red_line(const std::string& subject);

// The rules of a preset ("cauteloso", "normal", "audaz"); an empty list for anything else.
Json preset_rules(const std::string& preset);

class PolicyStore {
 public:
  explicit PolicyStore(std::string path) : m_path(std::move(path)) {}

  void load();
  bool exists() const { return m_exists; }
  const Json& document() const { return m_doc; }
  const std::string& preset() const { return m_preset; }
  int64_t ask_timeout_sec() const;

  // A PUT: `preset` and `workspaces` required; `openRead`, `fullTrust` and `askTimeoutSec` keep
  // their value when omitted. Returns the invalid field, or empty when saved.
  std::string apply(const Json& body);
  void reset();

  ToolAction decide(const std::string& tool, const Json& input) const;

 private:
  bool save();
  std::string m_path;
  bool m_exists = false;
  std::string m_preset = "normal";
  Json m_doc;
};

}  // namespace k27
