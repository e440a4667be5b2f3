#include <gtk/gtk.h>

#include "shell/internals.h"

namespace k27::shell {

// With automation on, WebKitWebDriver drives the host: it asks for the main view through
// create-web-view and ends the session through will-close. Only ever enabled by KELO_AUTOMATION=1,
// since it lets local processes control the application.
void enable_automation(Shell& shell, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, shell->context().product_name.c_str());
                     webkit_application_info_set_version(info, 0, 15, 0);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                        auto* s = static_cast<Shell*>(d);
                                        if (Window* main = s->find_window("main")) return main->view;
                                        const WindowConfig& cfg = s->context().main_window;
                                        auto made = s->create_window({cfg.label, cfg.url, cfg.title, cfg.width,
                                                                      cfg.height, cfg.min_width, cfg.min_height});
                                        return made ? (*made)->view : nullptr;
                                      }),
                                      shell);
                   }),
                   &shell);
}

}  // namespace k27::shell
