// /mac/*: computer control. The paths keep the protocol's names; on this system they are the
// desktop's counterparts (see desktop.h). An action that needs approval holds its request open
// until the user decides.
#include "desktop.h"
#include "routes/routes.h"

namespace k27 {

namespace {

using Action = void (DesktopActions::*)(const Json&, DesktopActions::Done);

void add_action(Router& r, Kernel& k, const char* path, Action action) {
  r.add_async("POST", path, [&k, action](const Request& req, std::shared_ptr<Exchange> ex) {
    auto body = req.json();
    if (!body) {
      ex->reply(k.fail(400, "bad_json"));
      return;
    }
    if (!body->is_object()) {
      ex->reply(k.fail(400, "invalid_field", {{"field", "body"}}));
      return;
    }
    (k.desktop.get()->*action)(*body, [&k, ex](Outcome outcome) { ex->reply(k.respond(outcome)); });
  });
}

}  // namespace

void register_desktop_routes(Router& r, Kernel& k) {
  add_action(r, k, "/mac/open", &DesktopActions::open);
  add_action(r, k, "/mac/shortcut", &DesktopActions::run_shortcut);
  add_action(r, k, "/mac/notify", &DesktopActions::notify);
  r.add("GET", "/mac/shortcuts", [&k](const Request&) { return k.respond(k.desktop->shortcuts()); });
}

}  // namespace k27
