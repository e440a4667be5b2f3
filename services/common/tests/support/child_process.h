// A service binary as a child process of a test: its own environment, free ports read from its
// start line ("… listening on http://127.0.0.1:P [control http://127.0.0.1:C] …"). The child
// dies with the test process, and the destructor always stops and reaps it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace k27::test {

class ChildProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  ChildProcess(std::string binary, std::vector<std::string> args, Env env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts and waits for the start line; false (and the output so far) otherwise.
  bool start(std::string& error, int timeout_ms = 15000);
  // Waits for the process to end by itself; its exit status, or -1 on timeout.
  int wait_exit(int timeout_ms);
  // SIGTERM, then SIGKILL after a grace period; the exit status.
  int stop();
  bool running() const { return m_pid > 0; }
  std::string output();  // stdout and stderr so far

  uint16_t port = 0;
  uint16_t control_port = 0;

 private:
  void drain(int timeout_ms);
  std::string m_binary;
  std::vector<std::string> m_args;
  Env m_env;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
  int m_status = -1;
};

}  // namespace k27::test
