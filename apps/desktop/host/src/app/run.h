// Start-up of the desktop host.
#pragma once

namespace k27 {

// Builds the context, registers the native commands and runs the windows until the last closes.
// Fatal start-up failures print one line on standard error and exit with status 101.
int run(int argc, char** argv);

}  // namespace k27
