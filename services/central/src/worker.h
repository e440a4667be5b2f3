// Runs blocking work (password hashing takes a tenth of a second and 64 MiB) on GLib's thread
// pool and hands its result back on the main loop, so one sign-in never stalls the others.
#pragma once

#include <functional>

namespace k27 {

// `work` runs on a worker thread and must touch nothing the main loop owns; `done` runs on the
// main loop afterwards.
void run_on_worker(std::function<void()> work, std::function<void()> done);

}  // namespace k27
