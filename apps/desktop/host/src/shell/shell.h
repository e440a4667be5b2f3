// Our web-view shell over GTK 3 and WebKitGTK 4.1: the windows, the embedded pages under our own
// scheme, the bridge that carries native commands, and the shell's built-in operations.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/bundle_config.h"
#include "lib/glib_ptr.h"
#include "lib/native_command.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace k27::shell {

class Shell;
struct Window;

// Answers one bridge call exactly once: a JSON result or a plain error string.
class Reply {
 public:
  using Sink = std::function<void(std::expected<nlohmann::json, std::string>)>;
  explicit Reply(Sink sink) : m_sink(std::make_shared<Sink>(std::move(sink))) {}
  void resolve(nlohmann::json value) const { send(std::move(value)); }
  void reject(std::string message) const { send(std::unexpected(std::move(message))); }
  void send(std::expected<nlohmann::json, std::string> result) const;

 private:
  std::shared_ptr<Sink> m_sink;
};

// A built-in shell operation ("shell:…"); runs on the main loop and may reply later.
using ShellOperation = std::function<void(Shell&, Window& caller, const nlohmann::json& args, Reply reply)>;

// A group of shell operations registered together (dialogs, opener, updater, process, …).
struct Facility {
  std::string name;
  std::map<std::string, ShellOperation> operations;
};

struct Window {
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  Shell* shell = nullptr;
};

struct WindowRequest {
  std::string label;
  std::string url;  // absolute, or a page of ours relative to the app origin ("index.html?chat=…")
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

class Shell {
 public:
  Shell(AppContext context, CommandTable commands);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void register_facility(Facility facility);
  // Opens the main window and runs the main loop until the last window closes.
  std::expected<void, std::string> run();

  const AppContext& context() const { return m_context; }
  bool automation() const { return m_automation; }
  Window* find_window(const std::string& label);
  // Creates a window, or nullptr with the reason.
  std::expected<Window*, std::string> create_window(const WindowRequest& request);
  // Whether a URL is one of our own pages (the only pages that may use the bridge).
  bool is_own_page(const std::string& uri) const;
  std::string resolve_page_url(const std::string& url) const;

  // A bridge call from a window; exactly one reply follows.
  void dispatch(Window& caller, const std::string& name, const nlohmann::json& args, Reply reply);
  // Host-to-page event for the page's `listen` handlers.
  void emit(Window& window, const std::string& event, const nlohmann::json& payload);

  void quit();

 private:
  friend struct ShellInternals;
  void on_window_destroyed(Window* window);
  void run_command(const NativeCommand& command, const nlohmann::json& args, Reply reply);

  AppContext m_context;
  CommandTable m_commands;
  std::map<std::string, ShellOperation> m_operations;
  std::map<std::string, std::unique_ptr<Window>> m_windows;
  GObjectPtr<WebKitWebContext> m_web_context;
  bool m_automation = false;
  bool m_running = false;
  struct Pools;
  std::unique_ptr<Pools> m_pools;
};

}  // namespace k27::shell
