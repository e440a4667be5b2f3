// The user-facing texts of the plugin and marketplace failures, kept beside the plugin code;
// `message()` falls back to them.
#pragma once

#include <string>

namespace k27 {

// The Spanish or English text of a plugin failure code, or nullptr.
const char* plugin_message(const std::string& lang, const std::string& code);

}  // namespace k27
