#include <gtk/gtk.h>

#include "lib/glib_ptr.h"
#include "shell/bridge_script.h"
#include "shell/drops.h"
#include "shell/internals.h"

namespace k27::shell {

using nlohmann::json;

namespace {

using ScriptReplyPtr = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Replies must go back through WebKit on the main thread, as JS strings made in the page's context.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Refs {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
  };
  auto refs = std::make_shared<Refs>(
      Refs{ScriptReplyPtr(webkit_script_message_reply_ref(reply)), GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))});
  return Reply([refs](std::expected<json, std::string> result) {
    if (result) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(refs->context.get(), result->dump().c_str()));
      webkit_script_message_reply_return_value(refs->reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(refs->reply.get(), result.error().c_str());
    }
  });
}

void handle_bridge_message(Window& window, JSCValue* message, Reply reply) {
  // The message handler exists in whatever page the view shows: only our own pages may call.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (!uri || !window.shell->is_own_page(uri)) return reply.reject("the bridge is not available to this page");
  if (!jsc_value_is_string(message)) return reply.reject("malformed bridge message");
  GCharPtr text(jsc_value_to_string(message));
  json call = json::parse(text.get(), nullptr, false);
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string())
    return reply.reject("malformed bridge message");
  json args = call.contains("args") ? call["args"] : json::object();
  window.shell->dispatch(window, call["name"].get<std::string>(), args, std::move(reply));
}

// Returns TRUE: the reply is ours to send, now or later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  handle_bridge_message(*window, message, make_reply(raw_reply, jsc_value_get_context(message)));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  bool own = window->shell->is_own_page(uri) || uri.starts_with("about:");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  // Files the page makes itself (an exported session) are saved, never shown in place of the app.
  if (uri.starts_with("blob:") || uri.starts_with("data:")) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Top-level navigation stays on our pages; anything else goes to the system's handler.
  webkit_policy_decision_ignore(decision);
  if (is_external_scheme(uri)) open_with_system(uri, [](auto) {});
  return TRUE;
}

// A target=_blank link that the page did not handle: never a second web view of foreign content.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (is_external_scheme(uri)) open_with_system(uri, [](auto) {});
  return nullptr;
}

bool has_render_node() {
  GDirPtr dir(g_dir_open("/dev/dri", 0, nullptr));
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir.get())) found = found || g_str_has_prefix(name, "renderD");
  return found;
}

void apply_background(GtkWidget* gtk_window, WebKitWebView* view, Rgb bg) {
  // The view's colour alone leaves the theme's grey until the page paints; the window's CSS covers it.
  char css[160];
  g_snprintf(css, sizeof css, "window.k27-window, window.k27-window > * { background-color: rgb(%d,%d,%d); }", bg.r,
             bg.g, bg.b);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(gtk_window);
  gtk_style_context_add_class(style, "k27-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace

std::unique_ptr<Window> build_window(Shell& shell, WebKitWebContext* context, const WindowRequest& request,
                                     WebKitWebView* related, bool automation) {
  auto window = std::make_unique<Window>();
  window->label = request.label;
  window->shell = &shell;

  // The view takes its own reference; the window's pointer stays valid as long as the view.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  window->content = content.get();
  std::string script = bridge_script(request.label);
  GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(window->content, user_script.get());
  // One content manager per window: the signal's user data names the sender, which a page cannot forge.
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, "kelo", nullptr);
  g_signal_connect(window->content, "script-message-with-reply-received::kelo", G_CALLBACK(on_bridge_message),
                   window.get());

  GObject* view_object;
  // Sharing the first window's web process saves memory, but WebKit cannot put such a view under
  // automation: end-to-end runs give each window its own.
  if (related && !automation) {
    view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                        window->content, "is-controlled-by-automation", automation, nullptr));
  } else {
    view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        window->content, "is-controlled-by-automation", automation, nullptr));
  }
  window->view = WEBKIT_WEB_VIEW(view_object);

  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("K27_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Without a GPU render node, compositing in software costs a third more web-process CPU and
  // about 80 MB more memory than not compositing at all. K27_COMPOSITING=1 keeps it anyway (the
  // path every machine with a GPU takes, measured here by bench/chat).
  const bool composite = g_getenv("K27_COMPOSITING") != nullptr;
  if (!composite && (g_getenv("K27_NO_GPU") || !has_render_node()))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window.get());
  install_file_drops(*window);

  window->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window->gtk_window);
  gtk_window_set_title(gw, request.title.c_str());
  gtk_window_set_default_size(gw, request.width, request.height);
  if (request.min_width > 0 || request.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = request.min_width;
    hints.min_height = request.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_role(gw, request.label.c_str());
  apply_background(window->gtk_window, window->view, shell.context().main_window.background);
  gtk_container_add(GTK_CONTAINER(window->gtk_window), GTK_WIDGET(window->view));
  if (g_getenv("K27_REPORT_LOAD")) {
    // For the start-up benchmark: one line when the first page of the process has loaded.
    g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                       static bool reported = false;
                       if (event != WEBKIT_LOAD_FINISHED || reported) return;
                       reported = true;
                       g_printerr("k27: load-finished %s\n", webkit_web_view_get_uri(view));
                     }),
                     nullptr);
  }
  webkit_web_view_load_uri(window->view, request.url.c_str());
  return window;
}

}  // namespace k27::shell
