/*
 * Decides whether a tool call may run, needs a question or is refused, from a policy document held
 * in memory and stored as a JSON file. load() lays the stored policy over built-in defaults,
 * apply() builds a new document from a checked request and saves it, and reset() returns to the
 * defaults and removes the file. decide() takes one string from the call's input, tests it against
 * the red line, then walks the rules in order until one matches.
 */
#include "policy.h"

#include <glib.h>

#include <cstdio>
#include <regex>

#include "home.h"

namespace k27 {

namespace {

struct Canon {
  const char* canonical;
  std::initializer_list<const char*> natives;
};

// Names are compared exactly, case included, which is why both "Glob" and "glob" are listed.
const Canon k_canon[] = {
    {"bash", {"Bash", "commandExecution", "execCommandApproval", "run_shell_command"}},
    {"fs.read", {"Read", "Glob", "Grep", "read_file", "read_many_files", "list_directory", "glob", "search_file_content"}},
    {"fs.write", {"Write", "Edit", "NotebookEdit", "fileChange", "applyPatchApproval", "write_file", "replace"}},
    {"net.fetch", {"WebFetch", "WebSearch", "webSearch", "google_web_search", "web_fetch"}},
};

Json default_document() {
  return Json{{"freeRoam", false},   {"openRead", false},          {"fullTrust", false},
              {"defaults", "ask"},   {"workspaces", Json::array()}, {"rules", preset_rules("normal")},
              {"askTimeoutSec", 120}, {"allowAlwaysScope", "session"}};
}

// What a rule's `match` is compared with: the command, the file or the address of the call.
std::string subject_of(const Json& input) {
  if (input.is_string()) return input.get<std::string>();
  // The order matters: an input with both "command" and "path" is judged by its command.
  for (const char* key : {"command", "cmd", "file_path", "path", "url", "query", "target"}) {
    if (auto v = get_string(input, key)) return *v;
  }
  return {};
}

// The fixed red line: no preset, rule or trust level lets these through.
bool crosses_red_line(const std::string& subject) {
  // Static, so the pattern is compiled once. The search finds a match anywhere in the subject; for
  // rm the slash must be followed by a space or the end, so "rm -rf /" matches and "rm -rf /tmp"
  // does not.
  static const std::regex red(
      R"((\.k27/secrets\.json)|(\.ssh/)|(\brm\s+-[a-zA-Z]*r[a-zA-Z]*f?[a-zA-Z]*\s+/(\s|$))|(\bmkfs(\.|\s))|(\bdd\s+.*\bof=/dev/))");
  return std::regex_search(subject, red);
}

}  // namespace

bool behind_red_line(const std::string& subject) { return crosses_red_line(subject); }

std::string canonical_tool(const std::string& native) {
  for (const auto& c : k_canon) {
    if (native == c.canonical) return native;
    for (const char* n : c.natives)
      if (native == n) return c.canonical;
  }
  return native;
}

Json preset_rules(const std::string& preset) {
  auto rule = [](const char* tool, const char* action) { return Json{{"tool", tool}, {"match", "*"}, {"action", action}}; };
  if (preset == "cauteloso") return Json::array({rule("*", "ask")});
  // The "*" rule has to stay last, because decide() stops at the first rule that matches.
  if (preset == "normal")
    return Json::array({rule("bash", "ask"), rule("fs.write", "ask"), rule("net.fetch", "ask"), rule("desktop.open", "ask"),
                        rule("desktop.shortcut", "ask"), rule("*", "allow")});
  if (preset == "audaz") return Json::array({rule("*", "allow")});
  // apply() relies on this empty list to reject an unknown preset.
  return Json::array();
}

void PolicyStore::load() {
  m_doc = default_document();
  std::string text;
  if (!read_file(m_path, text)) return;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("policy") || !(*parsed)["policy"].is_object()) {
    std::fprintf(stderr, "k27-kernel: ignoring an unreadable policy file\n");
    return;
  }
  // Merges by top-level key: a stored "rules" replaces the default list whole, while a key absent
  // from the file keeps its default.
  m_doc.update((*parsed)["policy"]);
  m_preset = parsed->value("preset", "custom");
  m_exists = true;
}

int64_t PolicyStore::ask_timeout_sec() const {
  auto v = get_int(m_doc, "askTimeoutSec");
  return v && *v > 0 ? *v : 120;
}

std::string PolicyStore::apply(const Json& body) {
  if (!body.is_object()) return "policy";
  auto preset = get_string(body, "preset");
  if (!preset || preset_rules(*preset).empty()) return "preset";
  if (!body.contains("workspaces") || !body["workspaces"].is_array()) return "workspaces";
  Json workspaces = Json::array();
  for (const auto& w : body["workspaces"]) {
    if (!w.is_string()) return "workspaces";
    std::string path = w.get<std::string>();
    if (path.empty()) continue;
    // Duplicates and empty paths are dropped, keeping the first order: "/a", "", "/a", "/b"
    // becomes "/a", "/b".
    if (std::find(workspaces.begin(), workspaces.end(), path) == workspaces.end()) workspaces.push_back(path);
  }
  // Changes go into a copy, so a return on an invalid field leaves the current policy as it was.
  Json next = m_doc;
  for (const char* key : {"openRead", "fullTrust"}) {
    if (body.contains(key)) {
      if (!body[key].is_boolean()) return key;
      next[key] = body[key];
    }
  }
  if (body.contains("askTimeoutSec")) {
    auto t = get_int(body, "askTimeoutSec");
    if (!t || *t <= 0 || *t > 86400) return "askTimeoutSec";
    next["askTimeoutSec"] = *t;
  }
  next["workspaces"] = workspaces;
  next["rules"] = preset_rules(*preset);
  next["defaults"] = "ask";
  m_doc = std::move(next);
  m_preset = *preset;
  m_exists = true;
  save();
  return {};
}

void PolicyStore::reset() {
  m_doc = default_document();
  m_preset = "normal";
  m_exists = false;
  std::remove(m_path.c_str());
}

bool PolicyStore::save() {
  std::string error;
  Json file = {{"preset", m_preset}, {"policy", m_doc}};
  if (!write_file_atomic(m_path, file.dump(2) + "\n", 0600, error)) {
    std::fprintf(stderr, "k27-kernel: %s\n", error.c_str());
    return false;
  }
  return true;
}

ToolAction PolicyStore::decide(const std::string& tool, const Json& input) const {
  const std::string subject = subject_of(input);
  if (crosses_red_line(subject)) return ToolAction::Deny;
  const std::string canon = canonical_tool(tool);
  for (const auto& rule : m_doc.value("rules", Json::array())) {
    std::string rule_tool = rule.value("tool", "");
    if (rule_tool != "*" && rule_tool != canon && rule_tool != tool) continue;
    std::string match = rule.value("match", "*");
    // The pattern must cover the whole subject: "git *" matches "git status" but not "sudo git
    // status".
    if (match != "*" && !g_pattern_match_simple(match.c_str(), subject.c_str())) continue;
    std::string action = rule.value("action", "ask");
    if (action == "allow") return ToolAction::Allow;
    if (action == "deny") return ToolAction::Deny;
    // An action other than "allow" or "deny" ends here too, so an unknown word means asking.
    return ToolAction::Ask;
  }
  return m_doc.value("defaults", "ask") == "deny" ? ToolAction::Deny : ToolAction::Ask;
}

}  // namespace k27
