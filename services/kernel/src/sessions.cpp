// Session records: creation and routing, listing, closing and purging, claiming, export, the
// reload after a restart, terminal snapshots, and seeding for tests.
#include "sessions.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "k27/clock.h"
#include "kernel.h"

namespace k27 {

namespace {

bool valid_engine(const std::string& e) {
  return e == "claude" || e == "codex" || e == "gemini" || (e.rfind("acp:", 0) == 0 && e.size() > 4);
}

bool valid_effort(const std::string& e) {
  return e == "low" || e == "medium" || e == "high" || e == "xhigh" || e == "max";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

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

SessionManager::SessionManager(Kernel& kernel) : m_kernel(kernel) {}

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

void SessionManager::set_status(Live& s, const std::string& status) {
  if (s.record.value("status", "") == status) return;
  s.record["status"] = status;
  save_session(s);
  m_kernel.events.emit("session.status", s.record["id"], "", Json{{"status", status}});
}

void SessionManager::load() {
  for (auto& record : m_kernel.store.all("sessions")) {
    auto id = get_string(record, "id");
    if (!id) continue;
    auto live = std::make_unique<Live>();
    // The agent processes behind these sessions did not survive the restart.
    record["live"] = false;
    std::string status = record.value("status", "idle");
    if (status == "running" || status == "waiting_approval") record["status"] = "idle";
    live->record = record;
    m_windows[record.value("tmuxWindow", "")] = *id;
    m_sessions[*id] = std::move(live);
    save_session(*m_sessions[*id]);
  }
  for (auto& turn : m_kernel.store.all("turns")) {
    std::string status = turn.value("status", "");
    if (status == "running" || status == "queued") {
      turn["status"] = "interrupted";
      turn["endedAt"] = now_ms();
      save_turn(turn);
    }
  }
  for (auto& approval : m_kernel.store.all("approvals")) {
    if (approval.contains("decision")) continue;
    approval["decision"] = "deny";
    approval["decidedBy"] = "kernel_restart";
    approval["decidedAt"] = now_ms();
    m_kernel.store.put("approvals", approval.value("id", ""), approval.value("createdAt", int64_t{0}), approval,
                       approval.value("sessionId", ""));
  }
}

Outcome SessionManager::create(const Json& body) {
  if (!body.is_object()) return Outcome::invalid("body");
  const std::string lang = m_kernel.lang();
  const bool en = lang == "en";
  std::string route_text = get_string(body, "routeText").value_or("");
  std::string engine, model, why;

  if (body.contains("model") && !body["model"].is_null()) {
    auto m = get_string(body, "model");
    if (!m || m->empty()) return Outcome::invalid("model");
    auto entry = m_kernel.models.find(*m);
    if (!entry) return Outcome::fail(400, "unknown_model", {{"model", *m}});
    model = entry->value("id", "");
    engine = entry->value("engine", "claude");
    why = en ? "you chose the model" : "elegiste el modelo";
  }
  if (engine.empty() && body.contains("engine")) {
    auto e = get_string(body, "engine");
    if (!e || !valid_engine(*e)) return Outcome::invalid("engine");
    engine = *e;
    why = en ? "you chose the engine" : "elegiste el motor";
  }
  auto accounts = m_kernel.store.all("accounts");
  if (engine.empty()) {
    std::string text = lower(route_text);
    for (const char* e : {"gemini", "codex", "claude"}) {
      if (text.find(e) != std::string::npos) {
        engine = e;
        why = en ? "your message names it" : "tu mensaje lo nombra";
        break;
      }
    }
  }
  if (engine.empty()) {
    for (const auto& a : accounts) {
      if (a.value("status", "") == "active") {
        engine = a.value("engine", "claude");
        why = en ? "it is the engine of your connected account" : "es el motor de tu cuenta conectada";
        break;
      }
    }
  }
  if (engine.empty()) {
    engine = "claude";
    why = en ? "default engine" : "motor por defecto";
  }
  if (model.empty() && engine.rfind("acp:", 0) != 0) {
    const Json& managed = m_kernel.config.doc().value("managed", Json::object());
    auto preferred = managed.is_object() && managed.contains("models") && managed["models"].is_object()
                         ? get_string(managed["models"], "default")
                         : std::nullopt;
    auto entry = preferred ? m_kernel.models.find(*preferred) : std::nullopt;
    model = entry && entry->value("engine", "") == engine ? entry->value("id", "") : m_kernel.models.default_for(engine);
  }

  std::optional<std::string> effort;
  if (body.contains("effort") && !body["effort"].is_null()) {
    effort = get_string(body, "effort");
    if (!effort || !valid_effort(*effort)) return Outcome::invalid("effort");
    auto entry = m_kernel.models.find(model);
    const Json efforts = entry ? entry->value("efforts", Json::array()) : Json::array();
    if (std::find(efforts.begin(), efforts.end(), *effort) == efforts.end()) return Outcome::fail(400, "invalid_effort");
  }
  std::string cwd = get_string(body, "cwd").value_or("");
  if (cwd.empty()) {
    auto ws = m_kernel.policy.document().value("workspaces", Json::array());
    cwd = !ws.empty() && ws[0].is_string() ? ws[0].get<std::string>() : std::string(g_get_home_dir());
  }
  std::string account_id = "demo";
  for (const auto& a : accounts) {
    if (a.value("engine", "") == engine && a.value("status", "") == "active") {
      account_id = a.value("id", "demo");
      break;
    }
  }

  const std::string id = new_id();
  Json record = {
      {"id", id},
      {"engine", engine},
      {"accountId", account_id},
      {"cwd", cwd},
      {"tmuxWindow", "k27-" + id.substr(0, 8)},
      {"title", get_string(body, "title").value_or("")},
      {"status", "idle"},
      {"createdAt", now_ms()},
      {"owner", get_string(body, "owner").value_or("local")},
      {"live", true},
  };
  if (!model.empty()) record["model"] = model;
  if (effort) record["effort"] = *effort;
  if (auto parent = get_string(body, "parentId"); parent && !parent->empty()) record["parentId"] = *parent;
  record["routeReason"] =
      (en ? "The reference kernel's demonstration agent answers (no real model runs). Route: "
          : "Responde el agente de demostración del kernel de referencia (no corre ningún modelo real). Ruta: ") +
      engine + (model.empty() ? "" : " · " + model) + " — " + why + ".";

  auto live = std::make_unique<Live>();
  live->record = record;
  m_windows[record["tmuxWindow"]] = id;
  m_sessions[id] = std::move(live);
  save_session(*m_sessions[id]);
  m_kernel.events.emit("session.created", id, "", Json{{"session", record}});
  m_kernel.events.emit("session.status", id, "", Json{{"status", "idle"}});
  return Outcome::of(record);
}

Outcome SessionManager::get(const std::string& id) const {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  return Outcome::of(s->record);
}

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

Outcome SessionManager::remove(const std::string& id, bool purge) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  int count = 0;
  interrupt_session(*s, count);
  if (purge) {
    m_kernel.store.purge_session(id);
    m_windows.erase(s->record.value("tmuxWindow", ""));
    if (s->runner) bury(std::move(s->runner));
    m_sessions.erase(id);
  } else {
    s->record["status"] = "closed";
    s->record["live"] = false;
    save_session(*s);
  }
  m_kernel.events.emit("session.closed", id, "", Json::object());
  return Outcome::of(Json{{"ok", true}, {"purged", purge}});
}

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

Outcome SessionManager::terminal_snapshot(const std::string& window) const {
  auto it = m_windows.find(window);
  if (it == m_windows.end()) return Outcome::fail(404, "window_not_found");
  auto* s = find(it->second);
  return Outcome::of(Json{{"window", window}, {"content", s ? s->terminal : ""}});
}

Outcome SessionManager::seed(const Json& spec) {
  // {session: {...fields}, history: [{user, assistant}], events: [{type, payload, turnId?}]}
  if (!spec.is_object()) return Outcome::invalid("sessions");
  Json fields = spec.value("session", Json::object());
  if (!fields.is_object()) return Outcome::invalid("session");
  const std::string id = get_string(fields, "id").value_or(new_id());
  if (find(id)) return Outcome::invalid("session.id");
  const std::string engine = get_string(fields, "engine").value_or("claude");
  if (!valid_engine(engine)) return Outcome::invalid("session.engine");
  Json record = {{"id", id},
                 {"engine", engine},
                 {"accountId", "demo"},
                 {"cwd", std::string(g_get_home_dir())},
                 {"tmuxWindow", "k27-" + id.substr(0, std::min<size_t>(8, id.size()))},
                 {"title", ""},
                 {"status", "idle"},
                 {"createdAt", now_ms()},
                 {"owner", "local"},
                 {"live", true}};
  if (engine.rfind("acp:", 0) != 0) record["model"] = m_kernel.models.default_for(engine);
  for (const auto& [k, v] : fields.items()) record[k] = v;
  auto live = std::make_unique<Live>();
  live->record = record;
  m_windows[record.value("tmuxWindow", "")] = id;
  m_sessions[id] = std::move(live);
  save_session(*m_sessions[id]);

  auto& events = m_kernel.events;
  if (get_bool(spec, "announce").value_or(false)) events.emit("session.created", id, "", Json{{"session", record}});
  for (const auto& h : spec.value("history", Json::array())) {
    auto user = get_string(h, "user");
    if (!user) continue;
    const std::string tid = new_id();
    const int64_t t0 = now_ms();
    Json input = {{"text", *user}, {"origin", "web"}, {"batch", false}, {"attachments", Json::array()}};
    events.emit("turn.started", id, tid, Json{{"input", input}});
    std::string answer = get_string(h, "assistant").value_or("");
    if (!answer.empty()) {
      events.emit("message.delta", id, tid, Json{{"text", answer}});
      events.emit("message.completed", id, tid, Json{{"text", answer}});
    }
    double cost = get_number(h, "costUsd").value_or(0.0);
    Json tokens = {{"in", 1800 + int64_t(user->size() / 4)}, {"out", 1 + int64_t(answer.size() / 4)}};
    events.emit("turn.completed", id, tid, Json{{"costUsd", cost}, {"tokens", tokens}, {"durationMs", 0}});
    save_turn(Json{{"id", tid}, {"sessionId", id}, {"input", input}, {"status", "completed"}, {"startedAt", t0},
                   {"endedAt", now_ms()}, {"costUsd", cost}, {"tokens", tokens}});
    if (cost > 0) m_kernel.store.add_usage(tid, id, record.value("accountId", "demo"), today(), t0, cost);
  }
  for (const auto& e : spec.value("events", Json::array())) {
    auto type = get_string(e, "type");
    if (!type || type->empty()) continue;
    events.emit(*type, id, get_string(e, "turnId").value_or(""), e.value("payload", Json::object()));
  }
  return Outcome::of(record);
}

void SessionManager::reset() {
  for (auto& [aid, p] : m_approvals)
    if (p.timer) g_source_remove(p.timer);
  m_approvals.clear();
  for (auto& [id, s] : m_sessions) {
    if (s->timeout) g_source_remove(s->timeout);
    s->timeout = 0;
    bury(std::move(s->runner));
  }
  m_sessions.clear();
  m_windows.clear();
}

void SessionManager::shutdown() {
  for (auto& [id, s] : m_sessions) {
    if (s->runner) s->runner->cancel();
  }
}

}  // namespace k27
