// Entry into the shell from start-up: registers the facilities in order and runs the windows.
#pragma once

#include <expected>
#include <string>

#include "lib/bundle_config.h"
#include "lib/native_command.h"

namespace k27::shell {

std::expected<void, std::string> run_application(int argc, char** argv, AppContext context, CommandTable commands);

}  // namespace k27::shell
