// The user-facing texts of the kernel's failures and of its demonstration agent, in Spanish and
// English. A code with no text falls back to the code itself.
#pragma once

#include <map>
#include <string>

namespace k27 {

// `vars` fills "{name}" placeholders.
std::string message(const std::string& lang, const std::string& code,
                    const std::map<std::string, std::string>& vars = {});

}  // namespace k27
