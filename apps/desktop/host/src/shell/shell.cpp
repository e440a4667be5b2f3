/*
 * Runs the desktop shell: it owns the windows, routes calls from pages and sends events back to
 * them. Shell::run sets up the web context, opens the main window or waits for the automation
 * driver, and blocks in the GTK loop. dispatch checks "shell:" names against the calling window
 * and passes other names to run_command, which runs them at once or queues them on a pool. Workers
 * post their results to the main loop, where the Reply is sent. The window map decides when it all
 * ends: removing its last entry quits the loop.
 */
#include "shell/shell.h"

#include <cstdlib>

#include <gtk/gtk.h>

#include "lib/try.h"
#include "shell/internals.h"
#include "shell/main_loop.h"

namespace k27::shell {

using nlohmann::json;

void Reply::send(std::expected<json, std::string> result) const {
  if (!*m_sink) return;  // already answered
  // The stored sink is emptied before it is called, so a second send, even one made from inside
  // the sink, stops at the check above.
  auto sink = std::move(*m_sink);
  *m_sink = nullptr;
  sink(std::move(result));
}

// Blocking native work never runs on the main loop. Kernel commands share one worker so they run
// one at a time in arrival order; voice commands get a pool of their own.
struct Shell::Pools {
  struct Job {
    // Held by pointer into the shell's command table, so that table must not change while jobs are
    // queued or running.
    const NativeCommand* command;
    json args;
    Reply reply;
  };
  GThreadPool* serial = nullptr;
  GThreadPool* workers = nullptr;

  static void run_job(gpointer data, gpointer) {
    // The thread that runs the job owns it and frees it on return.
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    CommandResult result = std::unexpected(std::string("internal error"));
    try {
      // A std::exception is turned into an error result, so the page still gets an answer and the
      // exception does not leave the pool thread.
      result = job->command->run(job->args);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string("internal error: ") + e.what());
    }
    post_to_main_loop([reply = std::move(job->reply), result = std::move(result)]() mutable { reply.send(std::move(result)); });
  }

  Pools() {
    serial = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
    // With 16 threads at most, a seventeenth blocking command waits in the queue until one of them
    // is free.
    workers = g_thread_pool_new(run_job, nullptr, 16, FALSE, nullptr);
  }
};

Shell::Shell(AppContext context, CommandTable commands)
    : m_context(std::move(context)), m_commands(std::move(commands)), m_pools(std::make_unique<Pools>()) {
  const char* automation = std::getenv("KELO_AUTOMATION");
  // Only the exact value "1" turns automation on; "true" or "yes" leaves it off.
  m_automation = automation && std::string(automation) == "1";
}

// The pools are left to the process's end: workers may still be blocked on audio or a probe.
Shell::~Shell() = default;

void Shell::register_facility(Facility facility) {
  // Registering a name again replaces the earlier operation, so the order of registration matters
  // for duplicates.
  for (auto& [name, op] : facility.operations) m_operations[name] = std::move(op);
}

// The pointer is borrowed from the window map and is null for an unknown label.
Window* Shell::find_window(const std::string& label) {
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

bool Shell::is_own_page(const std::string& uri) const {
  const std::string& origin = m_context.origin;
  return uri.size() > origin.size() && uri.compare(0, origin.size(), origin) == 0 && uri[origin.size()] == '/';
}

std::string Shell::resolve_page_url(const std::string& url) const {
  // Absolute URLs pass unchanged. Anything else loses its leading dots and slashes, so "./a.html",
  // "/a.html" and "../a.html" all become origin + "/a.html".
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  while (!path.empty() && (path[0] == '/' || path[0] == '.')) path.erase(0, 1);
  return m_context.origin + "/" + path;
}

WindowRequest main_window_request(const AppContext& app) {
  const WindowConfig& cfg = app.main_window;
  // The values are matched by position, so their order must follow the fields of WindowRequest.
  return {cfg.label, cfg.url, cfg.title, cfg.width, cfg.height, cfg.min_width, cfg.min_height};
}

// Labels are the keys of the window map, so an empty or duplicate one is refused before anything
// is built.
std::expected<Window*, std::string> Shell::create_window(const WindowRequest& request) {
  if (request.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (find_window(request.label)) return std::unexpected("a window labelled `" + request.label + "` already exists");
  WindowRequest resolved = request;
  resolved.url = resolve_page_url(request.url);
  // Null while the main window itself is being created; later windows pass its view on as the
  // related one.
  Window* main = find_window("main");
  auto window = build_window(*this, m_web_context.get(), resolved, main ? main->view : nullptr, m_automation);
  // Taken before the move; the object stays at the same address once the map owns it, so the
  // signal handler can keep this pointer.
  Window* raw = window.get();
  m_windows[request.label] = std::move(window);
  g_signal_connect(raw->gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->shell->on_window_destroyed(w);
                   }),
                   raw);
  gtk_widget_show_all(raw->gtk_window);
  return raw;
}

void Shell::on_window_destroyed(Window* window) {
  std::string label = window->label;
  // Defer the free: GTK is still inside the destroy emission for this window.
  auto it = m_windows.find(label);
  if (it != m_windows.end()) {
    // release keeps the erase from deleting the window. The label is free again at once, while the
    // object lives until the idle callback runs.
    Window* owned = it->second.release();
    m_windows.erase(it);
    g_idle_add(+[](gpointer p) -> gboolean { delete static_cast<Window*>(p); return G_SOURCE_REMOVE; }, owned);
  }
  // The entry is already erased here, so an empty map means that this was the last window.
  if (m_windows.empty()) quit();
}

void Shell::quit() {
  // The flag lets only the first call reach gtk_main_quit; later calls do nothing.
  if (m_running) gtk_main_quit();
  m_running = false;
}

void Shell::run_command(const NativeCommand& command, const json& args, Reply reply) {
  // Runs on the calling thread before any queueing, so its effects are in place before the command
  // itself starts, even on a worker.
  if (command.on_dispatch) command.on_dispatch(args);
  switch (command.execution) {
    case Execution::Immediate: {
      CommandResult result = std::unexpected(std::string("internal error"));
      try {
        // Runs on the caller's thread, so an Immediate command that blocks would freeze the
        // windows.
        result = command.run(args);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string("internal error: ") + e.what());
      }
      reply.send(std::move(result));
      return;
    }
    case Execution::SerialWorker:
    case Execution::Worker: {
      // The arguments are copied because the job runs after this call has returned.
      auto* job = new Pools::Job{&command, args, reply};
      GThreadPool* pool = command.execution == Execution::SerialWorker ? m_pools->serial : m_pools->workers;
      GErrorPtr error;
      if (!g_thread_pool_push(pool, job, out_ptr(error))) {
        delete job;
        reply.reject("cannot queue command: " + message_or(error, "unknown"));
      }
      return;
    }
  }
}

// The "shell:" prefix chooses the table: shell operations need a grant for the calling window,
// while other names are looked up among the native commands.
void Shell::dispatch(Window& caller, const std::string& name, const json& args, Reply reply) {
  if (name.starts_with("shell:")) {
    auto op = m_operations.find(name);
    if (op == m_operations.end()) return reply.reject("command " + name + " not found");
    // The link handler is active in every page; every other shell operation is granted by the
    // capability to the main window only.
    bool granted = name == "shell:opener.link";
    if (!granted && caller.label == m_context.main_window.label) {
      // The name must match a listed operation in full; a listed "shell:app.name" does not grant
      // "shell:app.version".
      for (const auto& allowed : m_context.main_window_operations) granted = granted || allowed == name;
      granted = granted || (m_automation && name.starts_with("shell:test."));
    }
    if (!granted) return reply.reject(name + " not allowed on window " + caller.label);
    op->second(*this, caller, args, std::move(reply));
    return;
  }
  const NativeCommand* command = find_command(m_commands, name);
  if (!command) return reply.reject("command " + name + " not found");
  run_command(*command, args, std::move(reply));
}

void Shell::emit(Window& window, const std::string& event, const json& payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  // The payload travels as JSON text in a named argument, not as part of the script, so its quotes
  // cannot change the code that runs.
  g_variant_dict_insert(&dict, "payload", "s", payload.dump().c_str());
  // The script tests for the receiver first, so an event sent to a page that has not defined it is
  // dropped without an error.
  webkit_web_view_call_async_javascript_function(
      window.view, "if (window.__KELO_HOST_EMIT__) window.__KELO_HOST_EMIT__(event, payload);", -1,
      g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::expected<void, std::string> Shell::run() {
  // The identifier gives the application its own data and cache directories under the user's base
  // folders.
  std::string data_root = std::string(g_get_user_data_dir()) + "/" + m_context.identifier;
  std::string cache_root = std::string(g_get_user_cache_dir()) + "/" + m_context.identifier;
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_root.c_str(), "base-cache-directory", cache_root.c_str(), nullptr));
  m_web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // WebKit requires the sandbox setting before the first web process starts, so it comes ahead of
  // any window.
  webkit_web_context_set_sandbox_enabled(m_web_context.get(), TRUE);
  webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme must be known before the main window loads its page from it.
  register_asset_scheme(m_web_context.get(), m_context);
  handle_downloads(m_web_context.get());

  m_running = true;
  if (m_automation) {
    // Under WebDriver the main window is made when the driver asks for a view.
    enable_automation(*this, m_web_context.get());
  } else {
    K27_TRY_VOID(create_window(main_window_request(m_context)));
  }
  // Blocks until quit calls gtk_main_quit, normally after the last window is destroyed.
  gtk_main();
  return {};
}

}  // namespace k27::shell
