// Session records: creation, listing, closing and purging, claiming, export, the reload after a
// restart, and terminal snapshots.
#include "sessions.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "agent/agent_commands.h"
#include "k27/clock.h"
#include "kernel.h"
#include "session_record.h"
#include "session_routing.h"

namespace k27 {

namespace {

bool valid_effort(const std::string& e) {
  return e == "low" || e == "medium" || e == "high" || e == "xhigh" || e == "max";
}

}  // namespace

// Copies only the known fields into a new object, so other keys in the body are dropped. On
// failure `bad` names the field at fault and nothing is returned. {"text":"hi"} becomes text "hi",
// origin "api", batch false and an empty attachments list; accepted text keeps its outer spaces.
std::optional<Json> read_turn_input(const Json& body, std::string& bad) {
  if (!body.is_object()) return bad = "body", std::nullopt;
  auto text = get_string(body, "text");
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return bad = "text", std::nullopt;
  Json input = {{"text", *text}, {"origin", "api"}, {"batch", false}, {"attachments", Json::array()}};
  if (body.contains("origin")) {
    auto o = get_string(body, "origin");
    if (!o || (*o != "cli" && *o != "voice" && *o != "web" && *o != "api")) return bad = "origin", std::nullopt;
    input["origin"] = *o;
  }
  if (body.contains("batch")) {
    auto b = get_bool(body, "batch");
    if (!b) return bad = "batch", std::nullopt;
    input["batch"] = *b;
  }
  // A null list counts as absent. One entry without a non-empty path and name refuses the whole
  // input, while mime and size are just left out when they cannot be read.
  if (body.contains("attachments") && !body["attachments"].is_null()) {
    if (!body["attachments"].is_array()) return bad = "attachments", std::nullopt;
    for (const auto& a : body["attachments"]) {
      auto path = get_string(a, "path");
      auto name = get_string(a, "name");
      if (!path || path->empty() || !name || name->empty()) return bad = "attachments", std::nullopt;
      Json ref = {{"path", *path}, {"name", *name}};
      if (auto mime = get_string(a, "mime")) ref["mime"] = *mime;
      if (auto size = get_number(a, "size")) ref["size"] = *size;
      input["attachments"].push_back(ref);
    }
  }
  return input;
}

SessionManager::SessionManager(Kernel& kernel)
    : m_kernel(kernel), m_budget(kernel.store, kernel.config, kernel.events) {}

// GLib timers belong to the main loop, not to this object, so one still pending could fire after
// it is gone.
SessionManager::~SessionManager() {
  for (auto& [id, p] : m_approvals)
    if (p.timer) g_source_remove(p.timer);
  for (auto& [id, s] : m_sessions)
    if (s->timeout) g_source_remove(s->timeout);
  if (m_reap) g_source_remove(m_reap);
}

SessionManager::Live* SessionManager::find(const std::string& id) const {
  auto it = m_sessions.find(id);
  return it == m_sessions.end() ? nullptr : it->second.get();
}

void SessionManager::save_session(const Live& s) {
  m_kernel.store.put("sessions", s.record["id"].get<std::string>(), s.record.value("createdAt", int64_t{0}), s.record);
}

void SessionManager::save_turn(const Json& turn) {
  m_kernel.store.put("turns", turn["id"].get<std::string>(), turn.value("startedAt", int64_t{0}), turn,
                     turn["sessionId"].get<std::string>());
}

// Setting the status a session already has does nothing, so listeners hear only real changes. The
// record is saved before the event goes out, so a listener that reads the store finds the new
// status.
void SessionManager::set_status(Live& s, const std::string& status) {
  if (s.record.value("status", "") == status) return;
  s.record["status"] = status;
  save_session(s);
  m_kernel.events.emit("session.status", s.record["id"], "", Json{{"status", status}});
}

// Sessions are put back in memory, while unfinished turns and undecided approvals are closed in
// the store and not resumed, since nothing is left that could carry them on.
void SessionManager::load() {
  for (auto& record : m_kernel.store.all("sessions")) {
    auto id = get_string(record, "id");
    if (!id) continue;
    auto live = std::make_unique<Live>();
    // The agent processes behind these sessions did not survive the restart.
    record["live"] = false;
    std::string status = record.value("status", "idle");
    // Both statuses depend on a turn that is ended further down; others, such as "closed", are
    // kept.
    if (status == "running" || status == "waiting_approval") record["status"] = "idle";
    live->record = record;
    m_windows[record.value("tmuxWindow", "")] = *id;
    m_sessions[*id] = std::move(live);
    save_session(*m_sessions[*id]);
  }
  for (auto& turn : m_kernel.store.all("turns")) {
    std::string status = turn.value("status", "");
    // Queued turns end as well, because a session's queue lives only in memory.
    if (status == "running" || status == "queued") {
      turn["status"] = "interrupted";
      turn["endedAt"] = now_ms();
      save_turn(turn);
    }
  }
  for (auto& approval : m_kernel.store.all("approvals")) {
    // The presence of a decision marks an approval as settled. Those keep their outcome; the rest
    // are denied, with "kernel_restart" as the decider.
    if (approval.contains("decision")) continue;
    approval["decision"] = "deny";
    approval["decidedBy"] = "kernel_restart";
    approval["decidedAt"] = now_ms();
    m_kernel.store.put("approvals", approval.value("id", ""), approval.value("createdAt", int64_t{0}), approval,
                       approval.value("sessionId", ""));
  }
}

// Picks the route first, then checks the effort and fills the defaults. A refusal at any point
// returns before add(), so no half-made session is stored or announced.
Outcome SessionManager::create(const Json& body) {
  if (!body.is_object()) return Outcome::invalid("body");
  const std::string lang = m_kernel.lang();
  const Json accounts = m_kernel.store.all("accounts");
  const Json managed = m_kernel.config.doc().value("managed", Json::object());
  // Tells the router whether an engine lacks a configured command in test mode; outside test mode
  // the answer is always false.
  auto routed = route_session(RouteInputs{body, accounts, m_kernel.models, managed, lang, [this](const std::string& engine) {
    auto command = agent_command(m_kernel.config.doc(), engine);
    return m_kernel.test_mode() && (!command || !command->configured);
  }});
  if (auto* failure = std::get_if<Failure>(&routed)) return Outcome{Json(), *failure, std::nullopt};
  const SessionRoute& route = std::get<SessionRoute>(routed);

  SessionFields fields;
  fields.id = new_id();
  fields.engine = route.engine;
  if (!route.model.empty()) fields.model = route.model;
  fields.account_id = route.account_id;
  fields.route_reason = route.reason;
  // An absent or null effort stays unset. With a model that lists low, medium and high, "huge"
  // fails valid_effort(), while "xhigh" passes it and ends as 400 invalid_effort. A model that is
  // not found has an empty list, so any effort is refused for it.
  if (body.contains("effort") && !body["effort"].is_null()) {
    fields.effort = get_string(body, "effort");
    if (!fields.effort || !valid_effort(*fields.effort)) return Outcome::invalid("effort");
    auto entry = m_kernel.models.find(route.model);
    const Json efforts = entry ? entry->value("efforts", Json::array()) : Json::array();
    if (std::find(efforts.begin(), efforts.end(), *fields.effort) == efforts.end())
      return Outcome::fail(400, "invalid_effort");
  }
  fields.cwd = get_string(body, "cwd").value_or("");
  if (fields.cwd.empty()) {
    auto ws = m_kernel.policy.document().value("workspaces", Json::array());
    fields.cwd = !ws.empty() && ws[0].is_string() ? ws[0].get<std::string>() : std::string(g_get_home_dir());
  }
  fields.title = get_string(body, "title").value_or("");
  fields.owner = get_string(body, "owner").value_or("local");
  if (auto parent = get_string(body, "parentId"); parent && !parent->empty()) fields.parent_id = *parent;

  const Json record = new_session_record(fields);
  // add() sends no event itself, so both are emitted here, once the session can be found by id.
  add(record);
  m_kernel.events.emit("session.created", fields.id, "", Json{{"session", record}});
  m_kernel.events.emit("session.status", fields.id, "", Json{{"status", "idle"}});
  return Outcome::of(record);
}

void SessionManager::add(const Json& record) {
  const std::string id = record["id"];
  auto live = std::make_unique<Live>();
  live->record = record;
  m_windows[record.value("tmuxWindow", "")] = id;
  m_sessions[id] = std::move(live);
  save_session(*m_sessions[id]);
}

Outcome SessionManager::get(const std::string& id) const {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  return Outcome::of(s->record);
}

// Sorts pointers, so each listed record is copied only once, into the result. Newest comes first;
// sessions with the same createdAt may come in either order.
Json SessionManager::list(bool all) const {
  std::vector<const Json*> rows;
  for (const auto& [id, s] : m_sessions) {
    if (!all && s->record.value("status", "") == "closed") continue;
    rows.push_back(&s->record);
  }
  std::sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) {
    return a->value("createdAt", int64_t{0}) > b->value("createdAt", int64_t{0});
  });
  Json out = Json::array();
  for (const auto* r : rows) out.push_back(*r);
  return out;
}

Json SessionManager::open_brief() const {
  Json out = Json::array();
  for (const auto& [id, s] : m_sessions) {
    if (s->record.value("status", "") == "closed" || !s->record.value("live", true)) continue;
    out.push_back(Json{{"id", id}, {"title", s->record.value("title", "")}, {"engine", s->record.value("engine", "")}});
  }
  return out;
}

// Both modes interrupt the session first. Closing keeps the record for get(), export_session() and
// list(true); purging takes it out of the store and out of memory.
Outcome SessionManager::remove(const std::string& id, bool purge) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  int count = 0;
  interrupt_session(*s, count);
  if (purge) {
    m_kernel.store.purge_session(id);
    m_windows.erase(s->record.value("tmuxWindow", ""));
    if (s->runner) bury(std::move(s->runner));
    // `s` dangles from here on, so the code after the branch uses only the id.
    m_sessions.erase(id);
  } else {
    // Written directly and not through set_status(), so closing is announced by session.closed and
    // not by a status event.
    s->record["status"] = "closed";
    s->record["live"] = false;
    // A closed session's agent goes with it.
    s->agent.reset();
    save_session(*s);
  }
  m_kernel.events.emit("session.closed", id, "", Json::object());
  return Outcome::of(Json{{"ok", true}, {"purged", purge}});
}

// An empty owner and "local" both mean unclaimed, so a claim for "local" changes nothing and
// returns 0. With owners "", "local" and "team-a", a claim by "team-b" takes two sessions and
// leaves the third. Closed sessions are claimed too.
Outcome SessionManager::claim(const Json& body) {
  auto owner = get_string(body, "owner");
  if (!owner || owner->empty()) return Outcome::invalid("owner");
  int64_t claimed = 0;
  if (*owner != "local") {
    for (auto& [id, s] : m_sessions) {
      std::string current = s->record.value("owner", "");
      if (!current.empty() && current != "local") continue;
      s->record["owner"] = *owner;
      save_session(*s);
      ++claimed;
    }
  }
  return Outcome::of(Json{{"claimed", claimed}});
}

Outcome SessionManager::export_session(const std::string& id) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  Json turns = Json::array();
  for (auto& t : m_kernel.store.of_session("turns", id)) turns.push_back(std::move(t));
  Json approvals = Json::array();
  for (auto& a : m_kernel.store.of_session("approvals", id)) approvals.push_back(std::move(a));
  // Rounds to a millionth of a dollar: 0.1234567 becomes 123456.7, then 123457, then 0.123457.
  double total = std::round(m_kernel.store.spent_in_session(id) * 1e6) / 1e6;
  // Written by hand around the stored events, in the key order the JSON writer uses elsewhere.
  std::string body = "{\"approvals\":" + dump_json(approvals);
  body += ",\"costs\":" + dump_json(Json{{"totalUsd", total}});
  body += ",\"events\":" + m_kernel.events.json_array_of_session(id);
  body += ",\"exportedAt\":" + std::to_string(now_ms());
  body += ",\"session\":" + dump_json(s->record);
  body += ",\"turns\":" + dump_json(turns) + "}";
  return Outcome::of_text(std::move(body));
}

// An unknown window is a 404, but a window whose session is no longer in memory gives empty
// content.
Outcome SessionManager::terminal_snapshot(const std::string& window) const {
  auto it = m_windows.find(window);
  if (it == m_windows.end()) return Outcome::fail(404, "window_not_found");
  auto* s = find(it->second);
  return Outcome::of(Json{{"window", window}, {"content", s ? s->terminal : ""}});
}

// Callbacks are moved out and called only after the map is cleared, so one that asks a new
// question cannot change the map while it is being walked. Callbacks of approvals tied to a
// session are dropped uncalled.
void SessionManager::reset() {
  std::vector<std::function<void(const std::string&)>> detached;
  for (auto& [aid, p] : m_approvals) {
    if (p.timer) g_source_remove(p.timer);
    if (p.record.value("sessionId", "").empty() && p.decided) detached.push_back(std::move(p.decided));
  }
  m_approvals.clear();
  // Whoever waits on a question of no session hears that it will not be answered.
  for (auto& d : detached) d("deny");
  for (auto& [id, s] : m_sessions) {
    if (s->timeout) g_source_remove(s->timeout);
    s->timeout = 0;
    bury(std::move(s->runner));
  }
  m_sessions.clear();
  m_windows.clear();
}

// The turn is cancelled while the session still holds its agent. Sessions stay in the map and are
// not saved here; load() settles their status at the next start.
void SessionManager::shutdown() {
  for (auto& [id, s] : m_sessions) {
    if (s->runner) s->runner->cancel();
    s->agent.reset();
  }
}

}  // namespace k27
