// The real k27-kernel binary as a child process of a test: its own HOME, free ports (it binds
// port 0 and reports the ports on its start line), the token read from its secrets file. The
// child dies with the test process, and the destructor always stops and reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "http_client.h"

namespace k27::test {

std::string kernel_binary();

class KernelProcess {
 public:
  // `home` becomes the child's HOME; the kernel's home is home + "/.k27".
  explicit KernelProcess(std::string home, std::vector<std::string> args = {"--port", "0", "--control-port", "0"},
                         std::vector<std::pair<std::string, std::string>> env = {});
  ~KernelProcess();
  KernelProcess(const KernelProcess&) = delete;
  KernelProcess& operator=(const KernelProcess&) = delete;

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
  std::string token;
  std::string kernel_home() const { return m_home + "/.k27"; }

  // Requests to the API with the bearer token, and to the test-control API.
  HttpReply api(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr,
                Headers headers = {});
  HttpReply control(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr);

 private:
  void drain(int timeout_ms);
  std::string m_home;
  std::vector<std::string> m_args;
  std::vector<std::pair<std::string, std::string>> m_env;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
  int m_status = -1;
};

}  // namespace k27::test
