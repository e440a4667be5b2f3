/*
 * Puts a prepared state into a running kernel from one JSON body: settings first, then accounts,
 * then sessions with their past turns and events. The order matters, since a session takes its
 * default model from the catalogue that the same body may just have replaced. Each part is applied
 * as soon as it is read and nothing is rolled back, so a body that fails halfway leaves its
 * earlier parts in place. Sessions go through the session manager, the event log and the usage
 * table, which keeps those three views of a seeded turn in agreement.
 */
#include "control_seed.h"

#include <glib.h>

#include "accounts.h"
#include "k27/clock.h"
#include "kernel.h"
#include "session_record.h"
#include "session_routing.h"
#include "sessions.h"

namespace k27 {

namespace {

// Past turns are replayed as the events a real turn would have left, with their cost charged.
void seed_history(Kernel& k, const std::string& id, const std::string& account_id, const Json& history) {
  auto& events = k.events;
  for (const auto& h : history) {
    auto user = get_string(h, "user");
    // An entry without a user text is skipped whole, so its answer and its cost are dropped too.
    if (!user) continue;
    const std::string tid = new_id();
    const int64_t t0 = now_ms();
    Json input = {{"text", *user}, {"origin", "web"}, {"batch", false}, {"attachments", Json::array()}};
    events.emit("turn.started", id, tid, Json{{"input", input}});
    std::string answer = get_string(h, "assistant").value_or("");
    // A turn with an empty answer sends no message events but still completes and is saved.
    if (!answer.empty()) {
      events.emit("message.delta", id, tid, Json{{"text", answer}});
      events.emit("message.completed", id, tid, Json{{"text", answer}});
    }
    double cost = get_number(h, "costUsd").value_or(0.0);
    // Token counts are estimated at four bytes a token: a 40-byte question gives 1800 + 10 = 1810
    // in, and a 40-byte answer gives 1 + 10 = 11 out.
    Json tokens = {{"in", 1800 + int64_t(user->size() / 4)}, {"out", 1 + int64_t(answer.size() / 4)}};
    events.emit("turn.completed", id, tid, Json{{"costUsd", cost}, {"tokens", tokens}, {"durationMs", 0}});
    k.sessions->save_turn(Json{{"id", tid}, {"sessionId", id}, {"input", input}, {"status", "completed"},
                               {"startedAt", t0}, {"endedAt", now_ms()}, {"costUsd", cost}, {"tokens", tokens}});
    // The cost is booked on the current day. A turn without a cost adds no usage row.
    if (cost > 0) k.store.add_usage(tid, id, account_id, today(), t0, cost);
  }
}

// {session: {fields…}, history: [{user, assistant, costUsd?}], events: [{type, payload, turnId?}], announce?}
Outcome seed_session(Kernel& k, const Json& spec) {
  if (!spec.is_object()) return Outcome::invalid("sessions");
  Json given = spec.value("session", Json::object());
  if (!given.is_object()) return Outcome::invalid("session");
  SessionFields fields;
  fields.id = get_string(given, "id").value_or(new_id());
  // Checked before anything is stored or emitted, so a duplicate id leaves the existing session
  // untouched.
  if (k.sessions->exists(fields.id)) return Outcome::invalid("session.id");
  fields.engine = get_string(given, "engine").value_or("claude");
  if (!valid_engine(fields.engine)) return Outcome::invalid("session.engine");
  // Only a prefix match at position 0 counts here; engines under "acp:" start without a default
  // model.
  if (fields.engine.rfind("acp:", 0) != 0) fields.model = k.models.default_for(fields.engine);
  fields.cwd = g_get_home_dir();
  // Any field given wins over the defaults, including ones a created session never has.
  Json record = new_session_record(fields);
  for (const auto& [key, value] : given.items()) record[key] = value;
  k.sessions->add(record);

  // Announced before the history is replayed, so session.created gets a lower seq than the turns
  // that belong to it.
  if (get_bool(spec, "announce").value_or(false))
    k.events.emit("session.created", fields.id, "", Json{{"session", record}});
  // The account is read from the merged record, so an accountId given in the spec is the one
  // charged for the history.
  seed_history(k, fields.id, record.value("accountId", "demo"), spec.value("history", Json::array()));
  for (const auto& e : spec.value("events", Json::array())) {
    auto type = get_string(e, "type");
    if (!type || type->empty()) continue;
    k.events.emit(*type, fields.id, get_string(e, "turnId").value_or(""), e.value("payload", Json::object()));
  }
  return Outcome::of(record);
}

}  // namespace

Outcome seed(Kernel& k, const Json& body) {
  Json result = {{"sessions", Json::array()}, {"accounts", Json::array()}};
  if (body.contains("config")) {
    auto change = k.config.apply(body["config"], ConfigSource::File);
    if (!change.ok) return Outcome::invalid("config." + change.error_field);
  }
  // Installers are one key of the config, so they are wrapped and take the same path, but an error
  // names the field without the "config." prefix.
  if (body.contains("installers")) {
    auto change = k.config.apply(Json{{"installers", body["installers"]}}, ConfigSource::File);
    if (!change.ok) return Outcome::invalid(change.error_field);
  }
  if (body.contains("policy")) {
    std::string bad = k.policy.apply(body["policy"]);
    if (!bad.empty()) return Outcome::invalid("policy." + bad);
  }
  if (body.contains("setup")) {
    if (!body["setup"].is_object()) return Outcome::invalid("setup");
    for (const auto& [key, value] : body["setup"].items()) {
      if (key == "deps") {
        if (!value.is_object()) return Outcome::invalid("setup.deps");
        // Indexing a missing key creates a null, which the next line turns into an object.
        // Dependencies then merge by name, so seeding one keeps those set by an earlier call; the
        // other setup keys are replaced whole.
        Json& deps = k.control.setup_overrides["deps"];
        if (!deps.is_object()) deps = Json::object();
        for (const auto& [name, dep] : value.items()) deps[name] = dep;
      } else {
        k.control.setup_overrides[key] = value;
      }
    }
  }
  if (body.contains("models")) {
    if (!body["models"].is_array()) return Outcome::invalid("models");
    k.models.replace(body["models"]);
  }
  for (const auto& a : body.value("accounts", Json::array())) {
    auto out = k.accounts->seed(a);
    if (!out.ok()) return out;
    result["accounts"].push_back(out.value);
  }
  for (const auto& s : body.value("sessions", Json::array())) {
    auto out = seed_session(k, s);
    if (!out.ok()) return out;
    result["sessions"].push_back(out.value);
  }
  return Outcome::of(result);
}

}  // namespace k27
