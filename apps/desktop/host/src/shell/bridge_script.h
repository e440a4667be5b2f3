// The page side of the bridge, injected at document start into every page of ours.
#pragma once

#include <string>

namespace k27::shell {

// Defines window.__KELO_HOST__ for a window with this label, and the opener's link handler.
std::string bridge_script(const std::string& label);

}  // namespace k27::shell
