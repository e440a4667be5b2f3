/*
 * Lets a page open or raise app windows by label, one window per label. Arguments arrive as
 * untyped JSON: a bad label or a foreign page rejects the call, while a missing or mistyped title
 * or size falls back to a default. Both operations answer before they return, and the shell's
 * window table decides whether a label is already open.
 */
#include <gtk/gtk.h>

#include "shell/facilities.h"

namespace k27::shell {

using nlohmann::json;

namespace {

bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 200) return false;
  for (char c : label) {
    if (!(g_ascii_isalnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// The range test runs on the double before the cast, so a huge number never reaches the int
// conversion. 640.7 gives 640; 99 or 20000 gives the fallback.
int int_arg(const json& args, const char* key, int fallback) {
  if (args.contains(key) && args[key].is_number() && args[key].get<double>() >= 100 && args[key].get<double>() <= 10000)
    return static_cast<int>(args[key].get<double>());
  return fallback;
}

void create(Shell& shell, Window&, const json& args, Reply reply) {
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string())
    return reply.reject("invalid args `label` for command `window.create`: expected a string");
  std::string label = args["label"].get<std::string>();
  if (!valid_label(label)) return reply.reject("invalid window label " + label);
  // A known label only raises its window: the url, title and size of the repeated call are not
  // looked at.
  if (Window* existing = shell.find_window(label)) {
    gtk_window_present(GTK_WINDOW(existing->gtk_window));
    return reply.resolve({{"created", false}});
  }
  std::string url = args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "index.html";
  // Windows show our own pages only: they carry the bridge.
  if (!shell.is_own_page(shell.resolve_page_url(url))) return reply.reject("a window may only show the app's pages");
  bool chat = label.starts_with("chat-");
  WindowRequest request;
  request.label = label;
  request.url = url;
  request.title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                       : shell.context().product_name;
  request.width = int_arg(args, "width", chat ? k_chat_window_width : k_panel_window_width);
  request.height = int_arg(args, "height", chat ? k_chat_window_height : k_panel_window_height);
  auto made = shell.create_window(request);
  if (!made) return reply.reject(made.error());
  reply.resolve({{"created", true}});
}

void focus(Shell& shell, Window&, const json& args, Reply reply) {
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string())
    return reply.reject("invalid args `label` for command `window.focus`: expected a string");
  Window* window = shell.find_window(args["label"].get<std::string>());
  if (window) gtk_window_present(GTK_WINDOW(window->gtk_window));
  // A missing window is an answer of false, not an error.
  reply.resolve(window != nullptr);
}

}  // namespace

Facility window_facility() {
  return {"window", {{"shell:window.create", create}, {"shell:window.focus", focus}}};
}

}  // namespace k27::shell
