// The kernel entries of the native command table: start the kernel, read its token, report on it.
#pragma once

#include "lib/native_command.h"

namespace k27 {

CommandTable kernel_commands();

}  // namespace k27
