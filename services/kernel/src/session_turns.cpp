// Turns of a session: start, queue, the concurrency caps, steering, interruption, the end of a
// turn and its charge (the caps themselves are budget.cpp).
#include <glib.h>

#include <algorithm>
#include <optional>

#include "agent/agent_commands.h"
#include "k27/clock.h"
#include "kernel.h"
#include "messages.h"
#include "sessions.h"

namespace k27 {

namespace {

// A turn or a steer needs a session whose agent still holds its context.
std::optional<Outcome> refuse_new_input(const Json* record) {
  // Shared by start_turn() and steer(): 404 for an unknown session, 409 for one that is closed or
  // no longer live.
  if (!record) return Outcome::fail(404, "session_not_found");
  if (!record->value("live", true) || record->value("status", "") == "closed")
    return Outcome::fail(409, "session_not_live");
  return std::nullopt;
}

// Upper limit, in bytes, of the terminal output kept in memory for each session.
constexpr size_t k_terminal_keep = 64 * 1024;

}  // namespace

// Counts sessions that have a turn, including those waiting for an approval. Callers make sure
// that `s` itself has none, or it would count against its own start. With a cap of 2, one running
// turn lets another start and two do not.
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

// Starts the turn at once or queues it. The checks come before anything is stored, so a refused
// request leaves no turn behind.
Outcome SessionManager::start_turn(const std::string& id, const Json& body) {
  auto* s = find(id);
  if (auto refused = refuse_new_input(s ? &s->record : nullptr)) return *refused;
  std::string bad;
  auto input = read_turn_input(body, bad);
  if (!input) return Outcome::invalid(bad);
  if (auto refused = m_budget.refuse_turn(id)) return Outcome{Json(), refused, std::nullopt};

  Json turn = {{"id", new_id()}, {"sessionId", id}, {"input", *input}, {"status", "queued"}, {"startedAt", now_ms()}};
  // The queue has to be empty as well, or a new turn could overtake one that was asked for
  // earlier.
  if (s->turn.is_null() && s->queue.empty() && can_start(*s)) {
    start_turn_now(*s, turn);
    return Outcome::of(Json{{"turnId", turn["id"]}, {"status", "running"}});
  }
  // While queued, startedAt is the time of asking, which schedule_waiting() sorts by;
  // start_turn_now() replaces it with the real start. The position sent below is counted after the
  // push, so the first in line is 1.
  save_turn(turn);
  s->queue.push_back(turn);
  m_kernel.events.emit("turn.queued", id, turn["id"], Json{{"input", *input}, {"position", s->queue.size()}});
  return Outcome::of(Json{{"turnId", turn["id"]}, {"status", "queued"}});
}

// Marks the turn as running, finds its agent, wires the hooks and starts the runner. The caller
// has already checked that the session is free and within the caps. The turn is recorded and
// announced before the agent is looked up, so a missing agent shows as a started turn that fails.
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
  const std::string engine = s.record.value("engine", "claude");
  Json meta = {{"engine", engine}, {"lang", m_kernel.lang()}};
  std::optional<AgentCommand> command;
  if (auto script = m_kernel.control.take_script(sid)) {
    // Test scripts are played by the demonstration agent, whatever the engine.
    command = demo_agent_command();
    meta["script"] = script_to_json(*script);
  } else {
    command = agent_command(m_kernel.config.doc(), engine);
    // Under test control, an engine that no configuration names plays the demonstration, so that
    // tests never depend on the agents installed on the machine.
    if (m_kernel.test_mode() && command && !command->configured) command = demo_agent_command();
  }
  std::string refusal;
  std::shared_ptr<AgentSession> agent;
  if (!command) refusal = message(m_kernel.lang(), "agent_not_configured", {{"engine", engine}});
  else agent = agent_for(s, *command, refusal);

  // The hooks capture ids and look the session up at each call, since a reference to `s` could
  // outlive the session.
  AgentTurnHooks hooks;
  hooks.window = s.record.value("tmuxWindow", "");
  hooks.emit = [this, sid, tid](const std::string& type, Json payload) {
    if (type == "terminal.output") {
      if (auto* live = find(sid)) {
        live->terminal += payload.value("chunk", "");
        // Drops the oldest bytes: 65000 held plus a chunk of 1000 makes 66000, so 464 go from the
        // front and 65536 stay.
        if (live->terminal.size() > k_terminal_keep) live->terminal.erase(0, live->terminal.size() - k_terminal_keep);
      }
    }
    m_kernel.events.emit(type, sid, tid, std::move(payload));
  };
  hooks.decide = [this, sid](const std::string& tool, const Json& input) {
    auto* live = find(sid);
    // A tool the user allowed for the whole session passes before the policy is consulted.
    if (live && live->always_allowed.count(canonical_tool(tool))) return ToolAction::Allow;
    return m_kernel.policy.decide(tool, input);
  };
  hooks.ask = [this, sid](const std::string& tool, const Json& input, const std::string& risk,
                          std::function<void(const std::string&)> decided) {
    // False when the session is gone or the tool is always allowed; no question is open then.
    auto* live = find(sid);
    return live && ask(*live, tool, input, risk, std::move(decided));
  };
  hooks.finish = [this, sid](const std::string& outcome, double cost, const Json& tokens, const std::string& error) {
    // A broken agent is reported as a failed turn without cost, with its reason placed inside a
    // message in the user's language.
    if (outcome == "broken") {
      on_turn_finished(sid, "failed", 0, Json(), message(m_kernel.lang(), "agent_broken", {{"reason", error}}));
      return;
    }
    on_turn_finished(sid, outcome, cost, tokens, error);
  };
  const std::string model = s.record.value("model", "");
  // The model is fixed at the start of the turn, while its prices are looked up when asked for.
  hooks.prices = [this, model] { return m_kernel.models.prices(model); };

  // Failing right here would clear the turn, and could start the next queued one, before
  // start_turn() has answered "running". Until the idle callback runs, the turn has no runner and
  // no time limit.
  if (!agent) {
    fail_soon(sid, tid, refusal);
    return;
  }
  s.runner = std::make_unique<AgentTurn>(agent, std::move(hooks), text, Json{{"k27", meta}});
  struct Ticket {
    SessionManager* self;
    std::string sid;
  };
  auto* ticket = new Ticket{this, sid};
  // Set before start(), so that a turn which finishes inside start() has its timer removed by
  // end_turn().
  s.timeout = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(m_kernel.config.turn_timeout_sec()),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto* live = t->self->find(t->sid);
        if (live) {
          // The source ends through its return value, so end_turn() must not remove it too.
          live->timeout = 0;
          if (live->runner) live->runner->cancel();
          // Closed here so that the questions record "timeout"; on_turn_finished() would otherwise
          // close them as "agent".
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

void SessionManager::bury(std::unique_ptr<AgentTurn> runner) {
  // A runner ends the turn from inside its own callback: it is destroyed on a later loop turn.
  if (!runner) return;
  // Cancelled at once, though the object lives on until reap_cb() runs. Several runners buried
  // before then share one idle source.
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

// Closes the current turn for each outcome: stops the timer, retires the runner, frees the session
// and saves the record. Events and the session's status are left to the caller. Fields in `extra`
// are added last and would replace one of the same name.
void SessionManager::end_turn(Live& s, const std::string& status, const Json& extra) {
  if (s.timeout) g_source_remove(s.timeout);
  s.timeout = 0;
  // The move leaves s.runner empty, which steer() reads as no running turn.
  bury(std::move(s.runner));
  Json turn = s.turn;
  s.turn = Json();
  turn["status"] = status;
  turn["endedAt"] = now_ms();
  for (const auto& [k, v] : extra.items()) turn[k] = v;
  save_turn(turn);
}

// Ends the turn, reports it and hands the freed slot on. Interruptions do not pass through here;
// interrupt_session() has its own path.
void SessionManager::on_turn_finished(const std::string& sid, const std::string& outcome, double cost,
                                      const Json& tokens, const std::string& error) {
  auto* s = find(sid);
  // A second report for a turn that is already closed is ignored, so it cannot be charged twice.
  if (!s || s->turn.is_null()) return;
  // Read now, because end_turn() empties s->turn.
  const std::string tid = s->turn["id"];
  const int64_t duration = now_ms() - s->turn_started_ms;
  // A turn that ends while its agent still asks (it broke, or answered the prompt anyway) leaves
  // no question open behind it.
  drop_approvals_of(sid, "agent");
  if (outcome == "completed") {
    Json extra = {{"costUsd", cost}};
    if (tokens.is_object()) extra["tokens"] = tokens;
    end_turn(*s, "completed", extra);
    // The charge is made before the event goes out, and the crossed caps are announced after it,
    // based on what charge() returned.
    const auto before = m_budget.charge(tid, sid, s->record.value("accountId", "demo"), cost);
    Json payload = {{"costUsd", cost}, {"durationMs", duration}};
    if (tokens.is_object()) payload["tokens"] = tokens;
    m_kernel.events.emit("turn.completed", sid, tid, payload);
    m_budget.announce_crossed(sid, before);
  } else {
    // A failed turn is not charged, whatever cost was reported.
    end_turn(*s, "failed", Json::object());
    m_kernel.events.emit("turn.failed", sid, tid, Json{{"error", error}});
  }
  // The session's own queue goes first, then the other sessions. If a queued turn started, the
  // status is already "running" and must not be overwritten with the result of the last one.
  start_next(*s);
  if (s->turn.is_null()) set_status(*s, outcome == "completed" ? "idle" : "error");
  schedule_waiting();
}

// Does nothing when the session is busy, has an empty queue or is held back by a cap, so it can be
// called freely.
void SessionManager::start_next(Live& s) {
  if (!s.turn.is_null() || s.queue.empty() || !can_start(s)) return;
  Json next = s.queue.front();
  s.queue.pop_front();
  start_turn_now(s, next);
}

void SessionManager::schedule_waiting() {
  // Sessions held back by the concurrency caps start in the order their turns were asked for.
  while (true) {
    // Each start uses up a slot, so the choice is made afresh every round. A session at its
    // account's cap is passed over: if A asked at 100 but its account is full, B, which asked at
    // 200 on another account, starts first. On equal times the first in map order wins.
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
  if (auto refused = refuse_new_input(s ? &s->record : nullptr)) return *refused;
  std::string bad;
  auto input = read_turn_input(body, bad);
  if (!input) return Outcome::invalid(bad);
  // The runner is also missing while a refused turn waits for fail_soon(), and there is no agent
  // to steer then.
  if (s->turn.is_null() || !s->runner) return Outcome::fail(409, "no_running_turn");
  const std::string text = (*input)["text"];
  m_kernel.events.emit("turn.steered", id, s->turn["id"], Json{{"text", text}});
  s->runner->steer(text);
  return Outcome::of(Json{{"ok", true}, {"turnId", s->turn["id"]}});
}

// Ends the running turn and the whole queue, adding each to `count`: one running and two queued
// add 3. It starts nothing itself; interrupt() does that for the other sessions.
void SessionManager::interrupt_session(Live& s, int& count) {
  const std::string sid = s.record["id"];
  if (!s.turn.is_null()) {
    const std::string tid = s.turn["id"];
    // Cancelled before its questions are dropped, so the runner is already stopped when they
    // close.
    if (s.runner) s.runner->cancel();
    drop_approvals_of(sid, "interrupt");
    end_turn(s, "interrupted", Json::object());
    m_kernel.events.emit("turn.interrupted", sid, tid, Json::object());
    ++count;
  }
  // Queued turns never ran, but their records and events have to end as well, or they would stay
  // "queued".
  while (!s.queue.empty()) {
    Json turn = s.queue.front();
    s.queue.pop_front();
    turn["status"] = "interrupted";
    turn["endedAt"] = now_ms();
    save_turn(turn);
    m_kernel.events.emit("turn.interrupted", sid, turn["id"], Json::object());
    ++count;
  }
  // Other statuses, such as "error" or "closed", are kept.
  if (s.record.value("status", "") == "running" || s.record.value("status", "") == "waiting_approval")
    set_status(s, "idle");
}

Outcome SessionManager::interrupt(const std::string& id) {
  auto* s = find(id);
  if (!s) return Outcome::fail(404, "session_not_found");
  int count = 0;
  interrupt_session(*s, count);
  // The freed slot may let a turn of another session start.
  schedule_waiting();
  return Outcome::of(Json{{"ok", true}, {"interrupted", count}});
}

// Takes the ids first and looks each one up again, so a session that has gone meanwhile is
// skipped. No scheduling follows, since the queues have just been emptied.
Outcome SessionManager::stop_all() {
  int count = 0;
  std::vector<std::string> ids;
  for (const auto& [id, s] : m_sessions) ids.push_back(id);
  for (const auto& id : ids)
    if (auto* s = find(id)) interrupt_session(*s, count);
  return Outcome::of(Json{{"ok", true}, {"stopped", count}});
}

}  // namespace k27
