#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace k27::shell {

// Generated at build time from bridge.js.
std::string_view bridge_script_source();

std::string bridge_script(const std::string& label) {
  // bridge.js is one function expression; the label goes in as a JSON-encoded argument, so page
  // text never gets pasted into script source unescaped.
  std::string script(bridge_script_source());
  while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) script.pop_back();
  script += "(" + nlohmann::json(label).dump() + ");\n";
  return script;
}

}  // namespace k27::shell
