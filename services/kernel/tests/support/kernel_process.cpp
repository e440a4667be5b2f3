/*
 * Runs the kernel with stdout and stderr on one pipe, learns its ports from the start line and
 * then sends it HTTP requests. start must succeed before api or control, since it fills in the
 * ports and the token. drain moves pipe output into m_output; the waiting loops call it so that a
 * talkative child does not block on a full pipe. m_pid is above 0 while a child is still to be
 * reaped; reaping sets it to -1 and leaves the exit status in m_status for later calls.
 */
#include "kernel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "temp_dir.h"

extern char** environ;

namespace k27::test {

std::string kernel_binary() { return K27_KERNEL_BIN; }

KernelProcess::KernelProcess(std::string home, std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env)
    : m_home(std::move(home)), m_args(std::move(args)), m_env(std::move(env)) {}

KernelProcess::~KernelProcess() {
  // The child is stopped while the pipe is still open, because wait_exit drains it and a child
  // writing to a closed pipe would get SIGPIPE.
  stop();
  if (m_out >= 0) close(m_out);
}

bool KernelProcess::start(std::string& error, int timeout_ms) {
  int fds[2];
  // Close-on-exec drops both pipe ends at execve. The copies made by dup2 do not inherit the flag,
  // so the child keeps just its stdout and stderr.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced = name == "HOME";
    // Inherited values that are about to be replaced are left out, since with two entries of one
    // name the child's lookup would decide which counts.
    for (const auto& [k, v] : m_env) replaced = replaced || k == name;
    if (!replaced) env_strings.push_back(kv);
  }
  env_strings.push_back("HOME=" + m_home);
  for (const auto& [k, v] : m_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers refer into env_strings, which must not grow or change after this. The arrays
  // are built before fork so that the child has no memory to allocate.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = kernel_binary();
  std::vector<std::string> argv_strings = {bin};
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
    // The kernel must not outlive a test that crashed or was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come. A changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(bin.c_str(), argv.data(), envp.data());
    // Reached when execve fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // While the parent held this write end, the pipe would never report end of file.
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
      // A missing or malformed secrets file does not fail the start; token just keeps its value.
      auto secrets = nlohmann::json::parse(read_text(kernel_home() + "/secrets.json"), nullptr, false);
      if (secrets.is_object()) token = secrets.value("k27-server-token", "");
      return true;
    }
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      drain(0);
      m_pid = -1;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      error = "kernel exited early: " + m_output;
      return false;
    }
  }
  // The child is still running here; stop or the destructor ends it.
  error = "no start line within the time limit: " + m_output;
  return false;
}

void KernelProcess::drain(int timeout_ms) {
  if (m_out < 0) return;
  pollfd p{m_out, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(m_out, buf, sizeof buf);
  if (n > 0) m_output.append(buf, static_cast<size_t>(n));
}

std::string KernelProcess::output() {
  drain(0);
  return m_output;
}

int KernelProcess::wait_exit(int timeout_ms) {
  if (m_pid <= 0) return m_status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      drain(0);
      m_pid = -1;
      // Death by signal is reported as in a shell: SIGTERM, 15, gives 143.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return m_status;
    }
    // Also serves as the pause between two checks of the child.
    drain(20);
  }
  return -1;
}

int KernelProcess::stop() {
  if (m_pid <= 0) return m_status;
  kill(m_pid, SIGTERM);
  int status = wait_exit(5000);
  if (status < 0) {
    kill(m_pid, SIGKILL);
    status = wait_exit(5000);
  }
  return status;
}

HttpReply KernelProcess::api(const std::string& method, const std::string& target, const nlohmann::json& body,
                             Headers headers) {
  headers.emplace_back("Authorization", "Bearer " + token);
  std::string text;
  // A null body means no body and no content type, so a literal JSON null cannot be sent this way.
  if (!body.is_null()) {
    text = body.dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  return http_request(port, method, target, text, headers);
}

HttpReply KernelProcess::control(const std::string& method, const std::string& target, const nlohmann::json& body) {
  Headers headers;
  std::string text;
  if (!body.is_null()) {
    text = body.dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  return http_request(control_port, method, target, text, headers);
}

}  // namespace k27::test
