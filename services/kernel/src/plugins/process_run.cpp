/*
 * Starts a program through GLib, gathers its standard output and error through two pipes, and
 * waits for it to end. run_process polls both pipes until they close or the deadline passes, then
 * reaps the child and fills in the exit status.
 */
#include "plugins/process_run.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace k27 {

namespace {

constexpr size_t k_max_output = 1u << 20;

// Monotonic time, so a change of the system clock does not move a deadline.
int64_t mono_ms() { return g_get_monotonic_time() / 1000; }

// Its own process group, so that a time-out also ends the helpers git starts (transports).
void own_group(gpointer) { ::setpgid(0, 0); }

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  ProcessResult r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  // g_environ_setenv may return a new array, so envp is reassigned; TRUE lets the caller's values
  // replace inherited ones.
  for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);

  GPid pid = 0;
  int out_fd = -1, err_fd = -1;
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib would take the exit status and the waitpid below would find no
  // child.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
  const gboolean spawned =
      g_spawn_async_with_pipes(nullptr, args.data(), envp, flags, &own_group, nullptr, &pid, nullptr, &out_fd, &err_fd, &error);
  g_strfreev(envp);
  if (!spawned) {
    r.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return r;
  }
  r.started = true;

  const int64_t deadline = mono_ms() + timeout_ms;
  // Both pipes are watched together: a child blocked on a full error pipe would never finish its
  // output.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0) {
    const int64_t left = deadline - mono_ms();
    if (left <= 0) {
      r.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // Past the limit the bytes are still read but dropped, so the child does not block on a
        // full pipe.
        if (sinks[i]->size() < k_max_output) sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe stays in the array harmlessly.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  // After a time-out or death by a signal, exit_status keeps its -1.
  if (!r.timed_out && WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

}  // namespace k27
