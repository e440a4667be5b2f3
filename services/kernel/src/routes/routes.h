// One registration function per area of the HTTP API. A new area is a new file here and one line
// in the table of kernel.cpp.
#pragma once

#include <functional>

#include "k27/router.h"
#include "kernel.h"

namespace k27 {

using RouteArea = void (*)(Router&, Kernel&);

void register_session_routes(Router& router, Kernel& kernel);     // sessions, turns, stop-all, terminal
void register_event_routes(Router& router, Kernel& kernel);       // /events
void register_approval_routes(Router& router, Kernel& kernel);    // /approvals
void register_setup_routes(Router& router, Kernel& kernel);       // /health, /setup, /policy, /config
void register_account_routes(Router& router, Kernel& kernel);     // /accounts, /connections, login pages
void register_usage_routes(Router& router, Kernel& kernel);       // /usage
void register_attachment_routes(Router& router, Kernel& kernel);  // /attachments
void register_model_routes(Router& router, Kernel& kernel);       // /models
void register_control_routes(Router& router, Kernel& kernel);     // /control (test-control server only)
void register_voice_routes(Router& router, Kernel& kernel);       // /voice
void register_relay_routes(Router& router, Kernel& kernel);       // /relay, /managed/enroll
void register_plugin_routes(Router& router, Kernel& kernel);      // /plugins, /marketplaces
void register_desktop_routes(Router& router, Kernel& kernel);     // /mac: computer control

// Parses the JSON object body and hands it on; malformed JSON or a non-object is a 400.
HttpResponse with_body(const Request& req, Kernel& kernel, const std::function<Outcome(const Json&)>& action);

}  // namespace k27
