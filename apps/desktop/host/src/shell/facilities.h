// The shell's built-in operations, one facility per group, registered in start-up order.
#pragma once

#include "shell/shell.h"

namespace k27::shell {

Facility dialog_facility();
Facility opener_facility();
Facility updater_facility();
Facility process_facility();
Facility app_facility();
Facility window_facility();
// Only reachable when automation is on: lets end-to-end tests answer native dialogs.
Facility test_facility();

}  // namespace k27::shell
