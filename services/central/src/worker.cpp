#include "worker.h"

#include <gio/gio.h>

#include <cstdio>
#include <exception>

namespace k27 {

namespace {

struct Job {
  std::function<void()> work;
  std::function<void()> done;
};

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  try {
    static_cast<Job*>(data)->work();
  } catch (...) {
    // `done` sees whatever the work left unset and answers with a failure.
  }
  g_task_return_boolean(task, TRUE);
}

void finish_job(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  // No exception may cross back into GLib.
  try {
    job->done();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "k27-central: error after background work: %s\n", e.what());
  }
}

}  // namespace

void run_on_worker(std::function<void()> work, std::function<void()> done) {
  GTask* task = g_task_new(nullptr, nullptr, finish_job, nullptr);
  g_task_set_task_data(task, new Job{std::move(work), std::move(done)}, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, run_job);
  g_object_unref(task);
}

}  // namespace k27
