#include "sessions.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "agent/demo_agent.h"
#include "kernel.h"
#include "messages.h"

namespace k27 {

namespace {

constexpr size_t kTerminalKeep = 64 * 1024;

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

std::string money(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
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

std::string SessionManager::today() const {
  GDateTime* now = g_date_time_new_now_local();
  gchar* s = g_date_time_format(now, "%Y-%m-%d");
  std::string out(s);
  g_free(s);
  g_date_time_unref(now);
  return out;
}

int64_t SessionManager::day_start_ms() const {
  GDateTime* now = g_date_time_new_now_local();
  GDateTime* start = g_date_time_new_local(g_date_time_get_year(now), g_date_time_get_month(now),
                                           g_date_time_get_day_of_month(now), 0, 0, 0);
  int64_t ms = g_date_time_to_unix(start) * 1000;
  g_date_time_unref(start);
  g_date_time_unref(now);
  return ms;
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
  Json events = Json::array();
  for (auto& e : m_kernel.events.of_session(id)) events.push_back(std::move(e));
  double total = std::round(m_kernel.store.spent_in_session(id) * 1e6) / 1e6;
  return Outcome::of(Json{{"session", s->record},
                          {"turns", turns},
                          {"events", events},
                          {"approvals", approvals},
                          {"costs", {{"totalUsd", total}}},
                          {"exportedAt", now_ms()}});
}

std::optional<Failure> SessionManager::check_budget(Live& s) {
  const std::string sid = s.record["id"];
  struct Cap {
    const char* scope;
    double spent;
    std::optional<double> cap;
    bool money;
  };
  const auto& cfg = m_kernel.config;
  const Cap caps[] = {
      {"day", m_kernel.store.spent_on(today()), cfg.daily_cap(), true},
      {"session", m_kernel.store.spent_in_session(sid), cfg.session_cap(), true},
      {"day_turns", static_cast<double>(m_kernel.store.turns_started_since(day_start_ms())),
       cfg.max_turns_per_day() ? std::optional<double>(*cfg.max_turns_per_day()) : std::nullopt, false},
      {"session_turns", static_cast<double>(m_kernel.store.turns_of_session(sid)),
       cfg.max_turns_per_session() ? std::optional<double>(*cfg.max_turns_per_session()) : std::nullopt, false},
  };
  for (const auto& c : caps) {
    if (!c.cap || c.spent < *c.cap) continue;
    double spent = std::round(c.spent * 1e6) / 1e6;
    m_kernel.events.emit("budget.exceeded", sid, "", Json{{"scope", c.scope}, {"spentUsd", spent}, {"capUsd", *c.cap}});
    if (c.money)
      return Failure{402, "budget_exceeded", {{"scope", c.scope}, {"spent", money(c.spent)}, {"cap", money(*c.cap)}}};
    return Failure{402, "turn_limit_reached",
                   {{"scope", c.scope}, {"spent", std::to_string(int64_t(c.spent))}, {"cap", std::to_string(int64_t(*c.cap))}}};
  }
  return std::nullopt;
}

void SessionManager::after_charge(Live& s, double session_before, double day_before) {
  const std::string sid = s.record["id"];
  struct Cap {
    const char* scope;
    double before;
    double after;
    double cap;
  };
  const Cap caps[] = {
      {"day", day_before, m_kernel.store.spent_on(today()), m_kernel.config.daily_cap()},
      {"session", session_before, m_kernel.store.spent_in_session(sid), m_kernel.config.session_cap()},
  };
  for (const auto& c : caps) {
    Json payload = {{"scope", c.scope}, {"spentUsd", std::round(c.after * 1e6) / 1e6}, {"capUsd", c.cap}};
    if (c.before < c.cap && c.after >= c.cap) m_kernel.events.emit("budget.exceeded", sid, "", payload);
    else if (c.before < 0.8 * c.cap && c.after >= 0.8 * c.cap) m_kernel.events.emit("budget.warning", sid, "", payload);
  }
}

bool SessionManager::can_start(const Live& s) const {
  int64_t running = 0, per_account = 0;
  const std::string account = s.record.value("accountId", "");
  for (const auto& [id, other] : m_sessions) {
    if (other->turn.is_null()) continue;
    ++running;
    if (other->record.value("accountId", "") == account) ++per_account;
  }
  return running < m_kernel.config.max_concurrent_sessions() &&
         per_account < m_kernel.config.max_concurrent_per_account();
}

Outcome SessionManager::start_turn(const std::string& id, const Json& body) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  if (!s->record.value("live", true) || s->record.value("status", "") == "closed")
    return Outcome::fail(409, "session_not_live");
  std::string bad;
  auto input = read_turn_input(body, bad);
  if (!input) return Outcome::invalid(bad);
  if (auto refused = check_budget(*s)) return Outcome{Json(), refused};

  Json turn = {{"id", new_id()}, {"sessionId", id}, {"input", *input}, {"status", "queued"}, {"startedAt", now_ms()}};
  if (s->turn.is_null() && s->queue.empty() && can_start(*s)) {
    start_turn_now(*s, turn);
    return Outcome::of(Json{{"turnId", turn["id"]}, {"status", "running"}});
  }
  save_turn(turn);
  s->queue.push_back(turn);
  m_kernel.events.emit("turn.queued", id, turn["id"], Json{{"input", *input}, {"position", s->queue.size()}});
  return Outcome::of(Json{{"turnId", turn["id"]}, {"status", "queued"}});
}

void SessionManager::start_turn_now(Live& s, Json turn) {
  const std::string sid = s.record["id"];
  const std::string tid = turn["id"];
  turn["status"] = "running";
  turn["startedAt"] = now_ms();
  save_turn(turn);
  s.turn = turn;
  s.turn_started_ms = now_ms();
  set_status(s, "running");
  m_kernel.events.emit("turn.started", sid, tid, Json{{"input", turn["input"]}});

  const std::string text = turn["input"].value("text", "");
  auto script = m_kernel.control.take_script(sid);
  const bool demo = !script;
  std::vector<Step> steps =
      demo ? demo_steps(DemoRequest{text, s.record.value("engine", "claude"), s.record.value("cwd", ""), m_kernel.lang()})
           : std::move(*script);

  TurnHooks hooks;
  hooks.window = s.record.value("tmuxWindow", "");
  hooks.emit = [this, sid, tid](const std::string& type, Json payload) {
    if (type == "terminal.output") {
      if (auto* live = find(sid)) {
        live->terminal += payload.value("chunk", "");
        if (live->terminal.size() > kTerminalKeep) live->terminal.erase(0, live->terminal.size() - kTerminalKeep);
      }
    }
    m_kernel.events.emit(type, sid, tid, std::move(payload));
  };
  hooks.decide = [this, sid](const std::string& tool, const Json& input) {
    auto* live = find(sid);
    if (live && live->always_allowed.count(canonical_tool(tool))) return ToolAction::Allow;
    return m_kernel.policy.decide(tool, input);
  };
  hooks.ask = [this, sid](const std::string& tool, const Json& input, const std::string& risk,
                          std::function<void(const std::string&)> decided) {
    auto* live = find(sid);
    return live && ask(*live, tool, input, risk, std::move(decided));
  };
  hooks.finish = [this, sid](const std::string& outcome, double cost, const Json& tokens, const std::string& error) {
    on_turn_finished(sid, outcome, cost, tokens, error);
  };
  const std::string model = s.record.value("model", "");
  hooks.prices = [this, model] { return m_kernel.models.prices(model); };

  s.runner = std::make_unique<TurnRunner>(std::move(steps), std::move(hooks), text, demo);
  struct Ticket {
    SessionManager* self;
    std::string sid;
  };
  auto* ticket = new Ticket{this, sid};
  s.timeout = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(m_kernel.config.turn_timeout_sec()),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto* live = t->self->find(t->sid);
        if (live) {
          live->timeout = 0;
          if (live->runner) live->runner->cancel();
          t->self->drop_approvals_of(t->sid, "timeout");
          t->self->on_turn_finished(
              t->sid, "failed", 0, Json(),
              message(t->self->m_kernel.lang(), "turn_timeout",
                      {{"sec", std::to_string(t->self->m_kernel.config.turn_timeout_sec())}}));
        }
        return G_SOURCE_REMOVE;
      },
      ticket, [](gpointer p) { delete static_cast<Ticket*>(p); });
  s.runner->start();
}

void SessionManager::bury(std::unique_ptr<TurnRunner> runner) {
  // A runner ends the turn from inside its own callback: it is destroyed on a later loop turn.
  if (!runner) return;
  runner->cancel();
  m_graveyard.push_back(std::move(runner));
  if (!m_reap) m_reap = g_idle_add(&SessionManager::reap_cb, this);
}

gboolean SessionManager::reap_cb(gpointer self) {
  auto* m = static_cast<SessionManager*>(self);
  m->m_reap = 0;
  m->m_graveyard.clear();
  return G_SOURCE_REMOVE;
}

void SessionManager::end_turn(Live& s, const std::string& status, const Json& extra) {
  if (s.timeout) g_source_remove(s.timeout);
  s.timeout = 0;
  bury(std::move(s.runner));
  Json turn = s.turn;
  s.turn = Json();
  turn["status"] = status;
  turn["endedAt"] = now_ms();
  for (const auto& [k, v] : extra.items()) turn[k] = v;
  save_turn(turn);
}

void SessionManager::on_turn_finished(const std::string& sid, const std::string& outcome, double cost,
                                      const Json& tokens, const std::string& error) {
  auto* s = find(sid);
  if (!s || s->turn.is_null()) return;
  const std::string tid = s->turn["id"];
  const int64_t duration = now_ms() - s->turn_started_ms;
  if (outcome == "completed") {
    Json extra = {{"costUsd", cost}};
    if (tokens.is_object()) extra["tokens"] = tokens;
    end_turn(*s, "completed", extra);
    double session_before = m_kernel.store.spent_in_session(sid);
    double day_before = m_kernel.store.spent_on(today());
    m_kernel.store.add_usage(tid, sid, s->record.value("accountId", "demo"), today(), now_ms(), cost);
    Json payload = {{"costUsd", cost}, {"durationMs", duration}};
    if (tokens.is_object()) payload["tokens"] = tokens;
    m_kernel.events.emit("turn.completed", sid, tid, payload);
    after_charge(*s, session_before, day_before);
  } else {
    end_turn(*s, "failed", Json::object());
    m_kernel.events.emit("turn.failed", sid, tid, Json{{"error", error}});
  }
  start_next(*s);
  if (s->turn.is_null()) set_status(*s, outcome == "completed" ? "idle" : "error");
  schedule_waiting();
}

void SessionManager::start_next(Live& s) {
  if (!s.turn.is_null() || s.queue.empty() || !can_start(s)) return;
  Json next = s.queue.front();
  s.queue.pop_front();
  start_turn_now(s, next);
}

void SessionManager::schedule_waiting() {
  // Sessions held back by the concurrency caps start in the order their turns were asked for.
  while (true) {
    Live* best = nullptr;
    for (auto& [id, s] : m_sessions) {
      if (!s->turn.is_null() || s->queue.empty() || !can_start(*s)) continue;
      if (!best || s->queue.front().value("startedAt", int64_t{0}) < best->queue.front().value("startedAt", int64_t{0}))
        best = s.get();
    }
    if (!best) return;
    start_next(*best);
  }
}

Outcome SessionManager::steer(const std::string& id, const Json& body) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  if (!s->record.value("live", true) || s->record.value("status", "") == "closed")
    return Outcome::fail(409, "session_not_live");
  std::string bad;
  auto input = read_turn_input(body, bad);
  if (!input) return Outcome::invalid(bad);
  if (s->turn.is_null() || !s->runner) return Outcome::fail(409, "no_running_turn");
  const std::string text = (*input)["text"];
  m_kernel.events.emit("turn.steered", id, s->turn["id"], Json{{"text", text}});
  s->runner->steer(text);
  return Outcome::of(Json{{"ok", true}, {"turnId", s->turn["id"]}});
}

void SessionManager::drop_approvals_of(const std::string& session_id, const std::string& by) {
  std::vector<std::string> ids;
  for (const auto& [aid, p] : m_approvals)
    if (p.record.value("sessionId", "") == session_id) ids.push_back(aid);
  for (const auto& aid : ids) resolve(aid, "deny", by, /*resume=*/false);
}

void SessionManager::interrupt_session(Live& s, int& count) {
  const std::string sid = s.record["id"];
  if (!s.turn.is_null()) {
    const std::string tid = s.turn["id"];
    if (s.runner) s.runner->cancel();
    drop_approvals_of(sid, "interrupt");
    end_turn(s, "interrupted", Json::object());
    m_kernel.events.emit("turn.interrupted", sid, tid, Json::object());
    ++count;
  }
  while (!s.queue.empty()) {
    Json turn = s.queue.front();
    s.queue.pop_front();
    turn["status"] = "interrupted";
    turn["endedAt"] = now_ms();
    save_turn(turn);
    m_kernel.events.emit("turn.interrupted", sid, turn["id"], Json::object());
    ++count;
  }
  if (s.record.value("status", "") == "running" || s.record.value("status", "") == "waiting_approval")
    set_status(s, "idle");
}

Outcome SessionManager::interrupt(const std::string& id) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  int count = 0;
  interrupt_session(*s, count);
  schedule_waiting();
  return Outcome::of(Json{{"ok", true}, {"interrupted", count}});
}

Outcome SessionManager::stop_all() {
  int count = 0;
  std::vector<std::string> ids;
  for (const auto& [id, s] : m_sessions) ids.push_back(id);
  for (const auto& id : ids)
    if (auto* s = find(id)) interrupt_session(*s, count);
  return Outcome::of(Json{{"ok", true}, {"stopped", count}});
}

bool SessionManager::ask(Live& s, const std::string& tool, const Json& input, const std::string& risk,
                         std::function<void(const std::string&)> decided) {
  if (s.always_allowed.count(canonical_tool(tool))) return false;
  const std::string sid = s.record["id"];
  const std::string aid = new_id();
  const int64_t now = now_ms();
  const int64_t timeout = m_kernel.policy.ask_timeout_sec();
  Json record = {{"id", aid}, {"sessionId", sid}, {"tool", tool}, {"input", input}, {"createdAt", now}};
  std::string tid;
  if (!s.turn.is_null()) {
    tid = s.turn["id"];
    record["turnId"] = tid;
  }
  m_kernel.store.put("approvals", aid, now, record, sid);
  PendingApproval pending;
  pending.record = record;
  pending.decided = std::move(decided);
  struct Ticket {
    SessionManager* self;
    std::string aid;
  };
  pending.timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto it = t->self->m_approvals.find(t->aid);
        if (it != t->self->m_approvals.end()) {
          it->second.timer = 0;
          t->self->resolve(t->aid, "deny", "timeout", true);
        }
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, aid}, [](gpointer p) { delete static_cast<Ticket*>(p); });
  m_approvals[aid] = std::move(pending);
  m_kernel.events.emit("approval.asked", sid, tid,
                       Json{{"approvalId", aid}, {"tool", tool}, {"input", input}, {"risk", risk},
                            {"expiresAt", now + timeout * 1000}});
  set_status(s, "waiting_approval");
  return true;
}

void SessionManager::resolve(const std::string& aid, const std::string& decision, const std::string& by, bool resume) {
  auto it = m_approvals.find(aid);
  if (it == m_approvals.end()) return;
  PendingApproval pending = std::move(it->second);
  m_approvals.erase(it);
  if (pending.timer) g_source_remove(pending.timer);
  Json record = pending.record;
  record["decision"] = decision;
  record["decidedBy"] = by;
  record["decidedAt"] = now_ms();
  const std::string sid = record.value("sessionId", "");
  m_kernel.store.put("approvals", aid, record.value("createdAt", int64_t{0}), record, sid);
  m_kernel.events.emit("approval.resolved", sid, record.value("turnId", ""),
                       Json{{"approvalId", aid}, {"decision", decision}, {"decidedBy", by}});
  auto* s = find(sid);
  if (!s) return;
  if (decision == "allow_always") s->always_allowed.insert(canonical_tool(record.value("tool", "")));
  if (resume && !s->turn.is_null()) {
    set_status(*s, "running");
    if (pending.decided) pending.decided(decision);
  }
}

Outcome SessionManager::resolve_approval(const std::string& approval_id, const Json& body) {
  if (!m_approvals.count(approval_id)) return Outcome::fail(404, "approval_not_found");
  auto decision = get_string(body, "decision");
  if (!decision || (*decision != "allow" && *decision != "allow_always" && *decision != "deny"))
    return Outcome::invalid("decision");
  std::string by = get_string(body, "decidedBy").value_or("app");
  if (by.empty()) by = "app";
  resolve(approval_id, *decision, by, true);
  return Outcome::of(Json{{"ok", true}});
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
