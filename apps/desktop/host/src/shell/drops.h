// Native file drops: a drag of files from outside the application reaches the page as "over",
// "drop" (with the files' paths) and "leave" events instead of browser drop events.
#pragma once

#include "shell/shell.h"

namespace k27::shell {

void install_file_drops(Window& window);

}  // namespace k27::shell
