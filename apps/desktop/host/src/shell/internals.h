// Pieces of the shell shared between its source files; not for use outside shell/.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace k27::shell {

void register_asset_scheme(WebKitWebContext* context, const AppContext& app);
void enable_automation(Shell& shell, WebKitWebContext* context);
void handle_downloads(WebKitWebContext* context);
// The main window as the application context describes it.
WindowRequest main_window_request(const AppContext& app);
// Builds the GTK window and its web view for a request; the Window is owned by the shell.
std::unique_ptr<Window> build_window(Shell& shell, WebKitWebContext* context, const WindowRequest& request,
                                     WebKitWebView* related, bool automation);
// Whether a URL may be handed to the system's default handler.
bool is_external_scheme(const std::string& url);
void open_with_system(const std::string& url, std::function<void(std::expected<void, std::string>)> done);

}  // namespace k27::shell
