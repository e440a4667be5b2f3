/*
 * Serves the kernel's health, its setup jobs, the policy and the config. Policy and config changes
 * follow one path: the new values are applied first, a refusal is turned into an error code, and
 * only after success are the affected sessions worked out. Those go both into a `policy.changed`
 * event for stream readers and into the answer for the caller.
 */
#include <unistd.h>

#include "routes/routes.h"
#include "sessions.h"
#include "setup.h"
#include "version.h"
#include "voice_speech.h"

namespace k27 {

void register_setup_routes(Router& r, Kernel& k) {
  r.add("GET", "/health", [&k](const Request&) {
    return HttpResponse::ok(Json{{"ok", true},
                                 {"service", "k27-kernel"},
                                 {"version", k_kernel_version},
                                 {"uptimeSec", k.uptime_sec()},
                                 {"pid", static_cast<int64_t>(getpid())},
                                 {"port", k.port()},
                                 {"subscribers", k.events.hub().size()},
                                 {"lastSeq", k.events.head()},
                                 {"speech", speech_health()}});
  });
  r.add_async("GET", "/setup/status", [&k](const Request&, std::shared_ptr<Exchange> ex) {
    // The status arrives through a callback, so the lambda holds the exchange until then.
    k.setup->status([ex](Json status) { ex->reply(HttpResponse::ok(status)); });
  });
  r.add("POST", "/setup/install", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) { return k.setup->install(body); });
  });
  r.add("GET", "/setup/install/{id}", [&k](const Request& req) { return k.respond(k.setup->install_status(req.params[0])); });

  r.add("GET", "/policy", [&k](const Request&) {
    return HttpResponse::ok(Json{{"policy", k.policy.document()}, {"preset", k.policy.preset()}, {"exists", k.policy.exists()}});
  });
  r.add("PUT", "/policy", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      // On a company machine full trust is the company's to grant: a change from here is refused,
      // while sending the value already in force (a plain save of preset and folders) is not.
      if (k.config.doc().contains("managed") && body.contains("fullTrust") &&
          body["fullTrust"] != k.policy.document().value("fullTrust", Json(false)))
        return Outcome::fail(403, "managed_full_trust");
      // apply returns the name of the field it refused, or an empty string on success; `preset`
      // has an error code of its own.
      std::string bad = k.policy.apply(body);
      if (bad == "preset") return Outcome::fail(400, "invalid_preset");
      if (!bad.empty()) return Outcome::invalid(bad);
      // Worked out after the new policy is in force and only once, so the event and the answer
      // carry the same list.
      Json affected = k.affected_sessions();
      k.events.emit("policy.changed", "", "", Json{{"scope", "policy"}, {"affected", affected}});
      return Outcome::of(Json{{"policy", k.policy.document()}, {"affectedSessions", affected}});
    });
  });

  r.add("GET", "/config", [&k](const Request&) { return HttpResponse::ok(k.config.doc()); });
  r.add("PUT", "/config", [&k](const Request& req) {
    return with_body(req, k, [&k](const Json& body) {
      // The source marks this as a change from the application, which can be refused as FileOnly;
      // the relay service writes its own records as ConfigSource::File.
      auto change = k.config.apply(body, ConfigSource::Application);
      if (!change.ok) {
        // Each refusal returns from its case, so the code below runs only for a change that was
        // applied.
        switch (change.refusal) {
          case ConfigChange::Refusal::FileOnly:
            return Outcome::fail(400, "read_only_field", {{"field", change.error_field}});
          case ConfigChange::Refusal::Unknown:
            return Outcome::fail(400, "unknown_field", {{"field", change.error_field}});
          case ConfigChange::Refusal::Invalid:
            return Outcome::invalid(change.error_field);
        }
      }
      // A copy, so that `affectedSessions` is added to the answer and not to the stored config.
      Json answer = k.config.doc();
      // Other config changes emit no event here and leave `affectedSessions` out of the answer.
      if (change.sandbox_changed) {
        Json affected = k.affected_sessions();
        k.events.emit("policy.changed", "", "", Json{{"scope", "sandbox"}, {"affected", affected}});
        answer["affectedSessions"] = affected;
      }
      return Outcome::of(answer);
    });
  });
}

}  // namespace k27
