/*
 * Starts a program with stdout and stderr joined in one pipe and reads its ports from the line it
 * prints. A positive m_pid means a child that is not yet reaped; the call that reaps it sets m_pid
 * to -1 and keeps the exit status in m_status for later calls. The waiting loops also drain the
 * pipe, because a child blocked on a full pipe could neither reach its start line nor exit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

extern char** environ;

namespace k27::test {

ChildProcess::ChildProcess(std::string binary, std::vector<std::string> args, Env env)
    : m_binary(std::move(binary)), m_args(std::move(args)), m_env(std::move(env)) {}

ChildProcess::~ChildProcess() {
  stop();
  if (m_out >= 0) close(m_out);
}

bool ChildProcess::start(std::string& error, int timeout_ms) {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the new program; the copies made by dup2
  // do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [k, v] : m_env) replaced = replaced || k == name;
    // Inherited variables that m_env overrides are dropped, so the child does not see two entries
    // for one name.
    if (!replaced) env_strings.push_back(kv);
  }
  for (const auto& [k, v] : m_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers refer to the strings in env_strings, which must not change until execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {m_binary};
  for (const auto& a : m_args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) {
    error = "fork failed";
    return false;
  }
  if (m_pid == 0) {
    // The service must not outlive a test that crashed or was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, no death signal would come, so a changed parent ends
    // the child here.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(m_binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  m_out = fds[0];

  static const std::regex start_line(R"(listening on http://127\.0\.0\.1:(\d+)(?: control http://127\.0\.0\.1:(\d+))?)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    drain(100);
    std::smatch m;
    if (std::regex_search(m_output, m, start_line)) {
      port = static_cast<uint16_t>(std::stoi(m[1]));
      if (m[2].matched) control_port = static_cast<uint16_t>(std::stoi(m[2]));
      return true;
    }
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      drain(0);
      m_pid = -1;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      error = "exited early (" + std::to_string(m_status) + "): " + m_output;
      return false;
    }
  }
  error = "no start line within the time limit: " + m_output;
  return false;
}

void ChildProcess::drain(int timeout_ms) {
  if (m_out < 0) return;
  pollfd p{m_out, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(m_out, buf, sizeof buf);
  if (n > 0) m_output.append(buf, static_cast<size_t>(n));
}

std::string ChildProcess::output() {
  drain(0);
  return m_output;
}

int ChildProcess::wait_exit(int timeout_ms) {
  if (m_pid <= 0) return m_status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      drain(0);
      m_pid = -1;
      // Death by signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return m_status;
    }
    drain(20);
  }
  // m_pid stays set after a timeout, so stop can still signal and reap the child.
  return -1;
}

int ChildProcess::stop() {
  if (m_pid <= 0) return m_status;
  kill(m_pid, SIGTERM);
  int status = wait_exit(5000);
  if (status < 0) {
    kill(m_pid, SIGKILL);
    status = wait_exit(5000);
  }
  return status;
}

}  // namespace k27::test
