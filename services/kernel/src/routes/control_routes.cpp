/*
 * Lets a test steer the kernel over HTTP: reset and seed its state, queue agent scripts, emit
 * events, inject faults, drop or delay event streams, and swap the desktop's programs. Handlers
 * check the body's fields first and change the kernel only once they pass, so a refused request of
 * that kind leaves things as they were.
 */
#include "agent/script.h"
#include "control_seed.h"
#include "desktop.h"
#include "routes/routes.h"
#include "sessions.h"

namespace k27 {

void register_control_routes(Router& r, Kernel& k) {
  r.add("POST", "/control/reset", [&k](const Request&) {
    k.reset();
    return HttpResponse::ok(Json{{"ok", true}});
  });
  r.add("POST", "/control/seed", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return seed(k, body); });
  });
  r.add("POST", "/control/script", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      std::string session = get_string(body, "sessionId").value_or("");
      // An empty or absent session id skips this check, and the script is queued under the empty
      // string.
      if (!session.empty() && !k.sessions->exists(session)) return Outcome::fail(404, "session_not_found");
      std::string error;
      auto steps = parse_script(body.value("steps", Json()), error);
      // parse_script reports failure by an empty result and puts the reason in `error`.
      if (!steps) return Outcome::fail(400, "script_invalid", {{"reason", error}});
      k.control.queue_script(session, std::move(*steps));
      return Outcome::of(Json{{"ok", true}});
    });
  });
  r.add("POST", "/control/event", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      auto type = get_string(body, "type");
      if (!type || type->empty()) return Outcome::invalid("type");
      Json payload = body.value("payload", Json::object());
      // A missing payload has become {} by now, so only one that is present with another type,
      // such as a list, is refused.
      if (!payload.is_object()) return Outcome::invalid("payload");
      int64_t seq = k.events.emit(*type, get_string(body, "sessionId").value_or(""),
                                  get_string(body, "turnId").value_or(""), payload);
      return Outcome::of(Json{{"seq", seq}});
    });
  });
  r.add("POST", "/control/fault", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      std::string error;
      int id = k.control.add_fault(body, error);
      // Id 0 means the fault was not accepted; `error` then goes out as the name of the offending
      // field.
      if (!id) return Outcome::fail(400, "invalid_field", {{"field", error}});
      return Outcome::of(Json{{"id", id}});
    });
  });
  r.add("POST", "/control/streams/drop", [&k](const Request&) {
    // Counted before the drop, since afterwards the hub no longer shows how many streams there
    // were.
    size_t n = k.events.hub().size();
    k.events.hub().drop_all();
    return HttpResponse::ok(Json{{"dropped", n}});
  });
  r.add("POST", "/control/streams/delay", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      auto ms = get_int(body, "ms");
      // Accepts 0 to 600000, both included; the upper bound also lets the value fit the int it is
      // cast to below.
      if (!ms || *ms < 0 || *ms > 600000) return Outcome::invalid("ms");
      k.events.hub().set_delay_ms(static_cast<int>(*ms));
      return Outcome::of(Json{{"ok", true}});
    });
  });
  // {open?, launch?, notify?}: argument vectors that replace the desktop's programs (recorders).
  r.add("POST", "/control/desktop", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      // Edits go to a copy: a valid `open` followed by an empty `notify` returns early and leaves
      // the commands in use unchanged. Absent keys keep their current vector.
      DesktopCommands next = k.desktop->commands;
      for (auto [key, slot] : {std::pair{"open", &next.open_address}, {"launch", &next.launch_app}, {"notify", &next.notify}}) {
        if (!body.contains(key)) continue;
        const Json& argv = body[key];
        if (!argv.is_array() || argv.empty()) return Outcome::invalid(key);
        slot->clear();
        for (const auto& a : argv) {
          if (!a.is_string()) return Outcome::invalid(key);
          slot->push_back(a.get<std::string>());
        }
      }
      k.desktop->commands = std::move(next);
      return Outcome::of(Json{{"ok", true}, {"shortcuts", k.desktop->shortcuts_dir()}});
    });
  });
  r.add("GET", "/control/requests", [&k](const Request&) { return HttpResponse::ok(Json{{"requests", k.control.requests()}}); });
}

}  // namespace k27
