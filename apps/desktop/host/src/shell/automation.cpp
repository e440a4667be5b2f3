#include <gtk/gtk.h>

#include "lib/glib_ptr.h"
#include "shell/internals.h"

namespace k27::shell {

namespace {

using ApplicationInfoPtr = GOwned<WebKitApplicationInfo, webkit_application_info_unref>;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (Window* main = shell->find_window("main")) return main->view;
  auto made = shell->create_window(main_window_request(shell->context()));
  return made ? (*made)->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), shell->context().product_name.c_str());
  webkit_application_info_set_version(info.get(), 0, 15, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

// With automation on, WebKitWebDriver drives the host: it asks for the main view through
// create-web-view and ends the session through will-close. Only ever enabled by KELO_AUTOMATION=1,
// since it lets local processes control the application.
void enable_automation(Shell& shell, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace k27::shell
