/*
 * Finds out which programs the machine has and installs missing ones, with the waiting done on the
 * GLib main loop. A status request sends each dependency through check() and answers when the last
 * result is in. An install creates a job in m_jobs and spawns its command; the job goes from
 * downloading through installing and verifying to done or failed, while callers poll it by id.
 * Installer callbacks carry the job's id and look it up again, so reset() can drop jobs while they
 * are still running.
 */
#include "setup.h"

#include <regex>

#include "agent/agent_probe.h"
#include "kernel.h"
#include "messages.h"
#include "sessions.h"
#include "version.h"

namespace k27 {

// Finished jobs stay in m_jobs until reset(), so their outcome can still be asked for. A timer id
// is set to 0 once its timer fires, so the destructor removes only sources that still exist.
struct SetupService::Job {
  std::string id;
  std::string dep;
  std::string phase = "downloading";
  std::string error;
  GSubprocess* process = nullptr;
  GCancellable* cancel = nullptr;
  guint phase_timer = 0;
  guint kill_timer = 0;
  ~Job() {
    if (phase_timer) g_source_remove(phase_timer);
    if (kill_timer) g_source_remove(kill_timer);
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (process) {
      g_subprocess_force_exit(process);
      g_object_unref(process);
    }
  }
};

SetupService::~SetupService() = default;

namespace {

// Lives on the heap until the communicate callback deletes it; the timeout hastens that callback
// but never frees the probe.
struct Probe {
  std::function<void(Json)> done;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  GSubprocess* process = nullptr;
  bool finished = false;
  ~Probe() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancel);
    if (process) g_object_unref(process);
  }
};

// Takes the first dotted number found anywhere: "tmux 3.3a" gives "3.3" and "v1.2.3-rc1" gives
// "1.2.3-rc1". Without one, the first line is used, cut to 60 bytes.
std::string first_version(const std::string& text) {
  static const std::regex version(R"((\d+\.\d+(\.\d+)?([-+.][0-9A-Za-z.]+)?))");
  std::smatch m;
  if (std::regex_search(text, m, version)) return m[1];
  std::string line = text.substr(0, text.find('\n'));
  return line.substr(0, 60);
}

}  // namespace

// Calls `done` before returning when the program is missing or cannot start, otherwise later from
// the main loop, so callers must cope with both.
void SetupService::probe(const std::string& program, std::function<void(Json)> done) {
  gchar* path = g_find_program_in_path(program.c_str());
  if (!path) {
    done(Json{{"ok", false}});
    return;
  }
  GError* err = nullptr;
  GSubprocess* proc = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE),
      &err, path, "--version", nullptr);
  g_free(path);
  if (!proc) {
    g_clear_error(&err);
    done(Json{{"ok", false}});
    return;
  }
  auto* p = new Probe();
  p->done = std::move(done);
  p->process = proc;
  // Killing alone may not end the read, because a child of the program can keep the pipe open;
  // cancelling does.
  p->timer = g_timeout_add(k_probe_timeout_ms, [](gpointer data) -> gboolean {
    auto* p = static_cast<Probe*>(data);
    p->timer = 0;
    g_subprocess_force_exit(p->process);
    g_cancellable_cancel(p->cancel);
    return G_SOURCE_REMOVE;
  }, p);
  g_subprocess_communicate_utf8_async(
      proc, nullptr, p->cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        gchar* out = nullptr;
        GError* e = nullptr;
        bool ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr, &e);
        Json result = {{"ok", false}};
        if (ok && !g_cancellable_is_cancelled(p->cancel) && g_subprocess_get_successful(G_SUBPROCESS(src))) {
          result = {{"ok", true}, {"version", first_version(out ? out : "")}};
        }
        g_free(out);
        g_clear_error(&e);
        // The probe and its timer are gone before the caller's code runs, so `done` is free to
        // start another probe.
        auto done = std::move(p->done);
        delete p;
        done(result);
      },
      p);
}

void SetupService::status(std::function<void(Json)> done) {
  auto& k = m_kernel;
  const Json overrides = k.control.setup_overrides;
  const Json override_deps = overrides.value("deps", Json::object());

  auto deps = std::make_shared<Json>(Json::object());
  auto remaining = std::make_shared<int>(0);
  // Runs after the last result and reads accounts, policy and budget at that moment, not when
  // status() was called.
  auto finish = [this, deps, overrides, done]() {
    auto& k = m_kernel;
    Json accounts = Json::array();
    for (auto& a : k.store.all("accounts")) accounts.push_back(std::move(a));
    bool onboarded = k.policy.exists() || k.config.doc().contains("managed");
    Json status = {
        {"version", k_kernel_version},
        {"os", "linux"},
        {"lang", k.lang()},
        {"onboarded", onboarded},
        {"deps", *deps},
        {"policy",
         {{"exists", k.policy.exists()},
          {"preset", k.policy.preset()},
          {"workspaces", k.policy.document().value("workspaces", Json::array())}}},
        {"budget", {{"dailyUsd", k.config.daily_cap()}, {"sessionUsd", k.config.session_cap()}}},
        {"accounts", accounts},
        {"sandbox", {{"enabled", k.config.sandbox_enabled()}}},
        // This kernel confines nothing at the operating-system level.
        {"osSandbox", false},
    };
    const Json& managed = k.config.doc().value("managed", Json());
    if (managed.is_object()) status["managed"] = Json{{"orgName", managed.value("orgName", "")}};
    // Overrides are applied last and win over the real values; "deps" is skipped because it was
    // already merged entry by entry.
    for (const auto& [key, value] : overrides.items()) {
      if (key != "deps") status[key] = value;
    }
    done(status);
  };

  // Engines count as installed when their agent answers `initialize`; other tools by --version.
  std::vector<std::string> to_probe;
  for (const auto& engine : known_engines(k.config.doc())) to_probe.push_back(engine);
  to_probe.push_back(k_demo_engine);
  to_probe.push_back("tmux");
  std::vector<std::string> probing;
  for (const auto& dep : to_probe) {
    if (override_deps.contains(dep)) (*deps)[dep] = override_deps[dep];
    else probing.push_back(dep);
  }
  for (const auto& [name, value] : override_deps.items()) (*deps)[name] = value;
  if (probing.empty()) {
    finish();
    return;
  }
  *remaining = static_cast<int>(probing.size());
  // The count is complete before the first check, because a check may answer at once. With three
  // to probe and the first one missing, it drops from 3 to 2; counting up inside the loop would
  // reach 0 there and answer too early.
  for (const auto& dep : probing) {
    auto record = [deps, remaining, finish, dep](Json result) {
      (*deps)[dep] = result;
      if (--*remaining == 0) finish();
    };
    check(dep, record);
  }
}

// Used by status() and by the verify step of an install, so both judge a dependency by the same
// test.
void SetupService::check(const std::string& dep, std::function<void(Json)> done) {
  if (auto command = agent_command(m_kernel.config.doc(), dep)) probe_agent(*command, k_probe_timeout_ms, std::move(done));
  else probe(dep, std::move(done));
}

// Answers without waiting for the installer to end. The phase returned may already be "failed" if
// the command could not start.
Outcome SetupService::install(const Json& body) {
  auto dep = get_string(body, "dep");
  if (!dep || dep->empty()) return Outcome::invalid("dep");
  Json argv = m_kernel.config.installer_for(*dep);
  if (!argv.is_array() || argv.empty()) return Outcome::fail(400, "unknown_dep", {{"dep", *dep}});
  auto job = std::make_shared<Job>();
  job->id = new_id();
  job->dep = *dep;
  // Must come before run_installer(), which looks the job up with at() and would throw.
  m_jobs[job->id] = job;
  run_installer(job->id);
  return Outcome::of(Json{{"id", job->id}, {"phase", job->phase}});
}

void SetupService::run_installer(const std::string& job_id) {
  auto job = m_jobs.at(job_id);
  Json argv_json = m_kernel.config.installer_for(job->dep);
  std::vector<std::string> args;
  for (const auto& a : argv_json) args.push_back(a.get<std::string>());
  // These pointers reach into `args`, so that list must be full before they are taken, as growing
  // it could move the strings. The null ends the argument list; no shell reads the command.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GError* err = nullptr;
  job->process = g_subprocess_newv(argv.data(),
                                   static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_MERGE),
                                   &err);
  if (!job->process) {
    std::string reason = err ? err->message : "cannot start";
    g_clear_error(&err);
    finish_job(job_id, "failed", message(m_kernel.lang(), "install_failed", {{"reason", reason}}));
    return;
  }
  job->cancel = g_cancellable_new();
  // The engines' installers fetch and unpack in one go; the fetch is reported first, briefly.
  struct Ticket {
    SetupService* self;
    std::string id;
  };
  // Moves the phase on after 400 ms whatever the installer is doing, but only from "downloading",
  // as a quick installer may already be at "verifying". The destroy notify deletes the ticket,
  // whether the timer fires or is removed.
  job->phase_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 400,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto it = t->self->m_jobs.find(t->id);
        if (it != t->self->m_jobs.end()) {
          it->second->phase_timer = 0;
          if (it->second->phase == "downloading") it->second->phase = "installing";
        }
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, job_id}, [](gpointer p) { delete static_cast<Ticket*>(p); });
  // After ten minutes the installer is killed, but the job is not ended here; that is left to the
  // communicate callback, which sees the process fail.
  job->kill_timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 600,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto it = t->self->m_jobs.find(t->id);
        if (it != t->self->m_jobs.end()) {
          it->second->kill_timer = 0;
          if (it->second->process) g_subprocess_force_exit(it->second->process);
        }
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, job_id}, [](gpointer p) { delete static_cast<Ticket*>(p); });

  g_subprocess_communicate_utf8_async(
      job->process, nullptr, job->cancel,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* t = static_cast<Ticket*>(data);
        gchar* out = nullptr;
        GError* e = nullptr;
        bool ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr, &e);
        // Only the job's destructor cancels, so a cancelled read means the job is gone and there
        // is nothing to report.
        bool cancelled = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string output = out ? out : "";
        g_free(out);
        g_clear_error(&e);
        if (!cancelled) {
          auto it = t->self->m_jobs.find(t->id);
          if (it != t->self->m_jobs.end()) {
            auto& job = *it->second;
            if (!ok || !g_subprocess_get_successful(G_SUBPROCESS(src))) {
              // The last line an installer prints is usually the one that says why.
              std::string last;
              // Finds the last line that is not blank. In "fetching\nno space left\n\n" the last
              // visible character is at 21 and the line break before it at 8, so 13 characters
              // from 9 are taken: "no space left".
              size_t end = output.find_last_not_of(" \r\n\t");
              if (end != std::string::npos) {
                size_t start = output.rfind('\n', end);
                last = output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
              }
              if (last.empty()) last = "exit status " + std::to_string(g_subprocess_get_exit_status(G_SUBPROCESS(src)));
              if (last.size() > 300) last = last.substr(0, 300);
              t->self->finish_job(t->id, "failed", message(t->self->m_kernel.lang(), "install_failed", {{"reason", last}}));
            } else {
              // A zero exit status is not enough: the dependency must also pass check(). The id
              // and the service pointer are copied because the ticket is deleted without waiting
              // for that answer.
              job.phase = "verifying";
              std::string id = t->id;
              SetupService* self = t->self;
              self->check(job.dep, [self, id](Json result) {
                auto it = self->m_jobs.find(id);
                if (it == self->m_jobs.end()) return;
                if (result.value("ok", false)) self->finish_job(id, "done", "");
                else
                  self->finish_job(id, "failed",
                                   message(self->m_kernel.lang(), "install_verify_failed", {{"dep", it->second->dep}}));
              });
            }
          }
        }
        delete t;
      },
      new Ticket{this, job_id});
}

// Sets the final phase and stops both timers, so neither can act on a finished job. An unknown id,
// as after reset(), is ignored.
void SetupService::finish_job(const std::string& job_id, const std::string& phase, const std::string& error) {
  auto it = m_jobs.find(job_id);
  if (it == m_jobs.end()) return;
  auto& job = *it->second;
  job.phase = phase;
  job.error = error;
  if (job.phase_timer) g_source_remove(job.phase_timer);
  job.phase_timer = 0;
  if (job.kill_timer) g_source_remove(job.kill_timer);
  job.kill_timer = 0;
}

Outcome SetupService::install_status(const std::string& id) const {
  auto it = m_jobs.find(id);
  if (it == m_jobs.end()) return Outcome::fail(404, "job_not_found");
  Json out = {{"id", id}, {"phase", it->second->phase}};
  if (it->second->phase == "failed") out["error"] = it->second->error;
  return Outcome::of(out);
}

// Dropping a job runs its destructor, which kills a running installer; a verify answer that comes
// later finds no job and does nothing.
void SetupService::reset() { m_jobs.clear(); }

}  // namespace k27
