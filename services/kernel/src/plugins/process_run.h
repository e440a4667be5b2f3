// Runs a program from an argument list (never a shell) with a time limit, collecting its output.
// Blocking: for worker threads only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace k27 {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // the exit code when it ended normally
  std::string out;
  std::string err;
  bool ok() const { return started && !timed_out && exit_status == 0; }
};

ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace k27
