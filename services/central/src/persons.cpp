/*
 * Reads and writes the SQLite rows behind an organisation's panel: persons, their API keys, their
 * machines and their tasks. Reads build JSON directly from the rows, and the panel's card list
 * runs several smaller queries for each person. Writes are single statements, and the ones that
 * change a setting also check that a row was really hit. Times are epoch milliseconds, and the
 * caller passes in the current time instead of it being read here. Statements that are stepped by
 * hand are reset once their rows have been read.
 */
#include "persons.h"

#include <cmath>

namespace k27 {

namespace {

constexpr int64_t k_day_ms = 24LL * 3600 * 1000;
// 30 days come to 2,592,000,000 ms, more than a 32-bit int can hold, so these constants have to
// stay 64-bit.
constexpr int64_t k_month_ms = 30 * k_day_ms;

// SQL NULL becomes JSON null, so a cap that was never set stays distinguishable from a cap of 0.
Json optional_real(Statement* q, int column) { return q->is_null(column) ? Json(nullptr) : Json(q->real(column)); }
Json optional_text(Statement* q, int column) { return q->is_null(column) ? Json(nullptr) : Json(q->text(column)); }

// `month` and `day` are the parameter numbers in the statement, not amounts. An absent cap is
// stored as NULL, while 0 is stored as a real value.
void bind_caps(Statement* q, int month, int day, const KeyCaps& caps) {
  if (caps.month) q->bind(month, *caps.month);
  else q->bind_null(month);
  if (caps.day) q->bind(day, *caps.day);
  else q->bind_null(day);
}

}  // namespace

// Rounds to the nearest cent, halves away from zero: 1.239 gives 123.9, then 124, then 1.24.
// Amounts under half a cent become 0, so add up first and round last.
double round_cents(double usd) { return std::round(usd * 100) / 100; }

bool PersonStore::create(const std::string& user_id, const std::string& org_id, const std::string& access_mode,
                         const std::string& privacy, bool full_trust, const KeyCaps& caps, int64_t now,
                         std::string* key_id) {
  auto* q = m_db.query(
      "INSERT INTO persons(user_id, org_id, access_mode, privacy_level, full_trust, skills, created_at)"
      " VALUES(?1, ?2, ?3, ?4, ?5, '[]', ?6)");
  if (!q) return false;
  q->bind(1, user_id).bind(2, org_id).bind(3, access_mode).bind(4, privacy).bind(5, full_trust ? 1 : 0).bind(6, now);
  if (!q->run()) return false;
  // Every mode other than "subscription" goes on to get a key. For a subscription `key_id` is left
  // untouched.
  if (access_mode == "subscription") return true;
  std::string key = issue_key(user_id, caps, "active", now);
  if (key_id) *key_id = key;
  return !key.empty();
}

// Runs a query that takes one id as ?1 and yields one text column, of which the first row is used.
// The result is empty both when no row matches and when the statement cannot be prepared, so
// callers read empty as "unknown".
std::string PersonStore::text_of(const char* sql, const std::string& id) {
  auto* q = m_db.query(sql);
  if (!q) return {};
  q->bind(1, id);
  std::string out = q->step() == StepResult::Row ? q->text(0) : std::string();
  q->reset();
  return out;
}

bool PersonStore::is_person_of(const std::string& user_id, const std::string& org_id) {
  // An unknown user reads as an empty organisation, which would equal an empty `org_id`; the first
  // test rules that match out.
  return !org_id.empty() && text_of("SELECT org_id FROM persons WHERE user_id = ?1", user_id) == org_id;
}

std::string PersonStore::access_mode(const std::string& user_id) {
  return text_of("SELECT access_mode FROM persons WHERE user_id = ?1", user_id);
}

double PersonStore::spent_since(const std::string& user_id, int64_t since) {
  // SUM over no rows is NULL, which COALESCE turns into 0. A task counts whole at its start time,
  // so one begun just before `since` is left out even if it was still running afterwards.
  auto* q = m_db.query("SELECT COALESCE(SUM(cost_usd), 0) FROM tasks WHERE user_id = ?1 AND started_at >= ?2");
  if (!q) return 0;
  q->bind(1, user_id).bind(2, since);
  double out = q->step() == StepResult::Row ? q->real(0) : 0;
  q->reset();
  return round_cents(out);
}

Json PersonStore::keys_of(const std::string& user_id) {
  Json out = Json::array();
  // Revoked keys are listed too. Newest come first, and rowid settles the order of keys created in
  // the same millisecond.
  auto* q = m_db.query(
      "SELECT id, status, cap_month_usd, cap_day_usd FROM api_keys WHERE user_id = ?1 ORDER BY created_at DESC, rowid DESC");
  if (!q) return out;
  q->bind(1, user_id);
  while (q->step() == StepResult::Row) {
    out.push_back(Json{{"id", q->text(0)}, {"status", q->text(1)}, {"cap_month_usd", optional_real(q, 2)},
                       {"cap_day_usd", optional_real(q, 3)}});
  }
  q->reset();
  return out;
}

Json PersonStore::machines_of(const std::string& user_id) {
  Json out = Json::array();
  auto* q = m_db.query("SELECT id, last_seen_at FROM machines WHERE user_id = ?1 ORDER BY created_at, rowid");
  if (!q) return out;
  q->bind(1, user_id);
  while (q->step() == StepResult::Row) {
    // `is_online` may not be set yet, and calling an empty std::function throws, so it is tested
    // first. A machine never seen reports a heartbeat of 0.
    out.push_back(Json{{"id", q->text(0)}, {"online", is_online && is_online(q->text(0))},
                       {"last_heartbeat", q->is_null(1) ? Json(0) : Json(q->int64(1))},
                       {"current_tasks", Json::array()}});
  }
  q->reset();
  // Without a machine there is no out[0] for the running tasks below to go to.
  if (out.empty()) return out;
  // The person's running tasks are what their machine is doing.
  auto* t = m_db.query("SELECT title FROM tasks WHERE user_id = ?1 AND status = 'running' ORDER BY started_at DESC");
  if (!t) return out;
  t->bind(1, user_id);
  while (t->step() == StepResult::Row) {
    // Tasks are looked up by person, not by machine, so all running titles go to the machine
    // created first; the others keep an empty list. Untitled tasks are skipped.
    if (!t->is_null(0)) out[0]["current_tasks"].push_back(t->text(0));
  }
  t->reset();
  return out;
}

Json PersonStore::overview(const std::string& org_id, int64_t now) {
  Json persons = Json::array();
  auto* q = m_db.query(
      "SELECT u.id, u.name, u.email, p.access_mode, p.privacy_level, p.full_trust FROM persons p"
      " JOIN users u ON u.id = p.user_id WHERE p.org_id = ?1 ORDER BY p.created_at, p.rowid");
  if (!q) return persons;
  q->bind(1, org_id);
  while (q->step() == StepResult::Row) {
    persons.push_back(Json{{"id", q->text(0)}, {"name", q->text(1)}, {"email", q->text(2)},
                           {"access_mode", q->text(3)}, {"privacy_level", q->text(4)},
                           {"full_trust", q->int64(5) != 0}});
  }
  q->reset();
  for (auto& p : persons) {
    const std::string id = p["id"];
    // Today starts at midnight UTC: at 36 h after the epoch the remainder is 12 h, which leaves 24
    // h. The month is instead a sliding window of 30 days, not a calendar month.
    p["spentToday"] = spent_since(id, now - now % k_day_ms);
    p["spentMonth"] = spent_since(id, now - k_month_ms);
    p["machines"] = machines_of(id);
    p["keys"] = keys_of(id);
    auto* last = m_db.query("SELECT title FROM tasks WHERE user_id = ?1 ORDER BY started_at DESC LIMIT 1");
    if (!last) continue;
    last->bind(1, id);
    // `lastTask` is absent for a person without tasks, but present with a null title when the
    // latest task has none.
    if (last->step() == StepResult::Row) p["lastTask"] = Json{{"title", optional_text(last, 0)}};
    last->reset();
  }
  return persons;
}

Json PersonStore::detail(const std::string& user_id, int64_t now) {
  Json tasks = Json::array();
  Json days = Json::array();
  auto* q = m_db.query(
      "SELECT id, title, status, cost_usd, started_at FROM tasks WHERE user_id = ?1 AND started_at >= ?2"
      " ORDER BY started_at DESC LIMIT 200");
  if (q) {
    q->bind(1, user_id).bind(2, now - k_month_ms);
    while (q->step() == StepResult::Row) {
      tasks.push_back(Json{{"id", q->text(0)}, {"title", optional_text(q, 1)}, {"status", q->text(2)},
                           {"cost_usd", round_cents(q->real(3))}, {"started_at", q->int64(4)}});
    }
    q->reset();
  }
  // Grouped by UTC day and not cut at 200 tasks as the list above is, so the days can add up to
  // more than the listed tasks. Sums are rounded after adding: three tasks of 0.004 each list as
  // 0, yet their day shows 0.01. Days without tasks do not appear.
  auto* d = m_db.query(
      "SELECT date(started_at / 1000, 'unixepoch') AS day, SUM(cost_usd), SUM(requests) FROM tasks"
      " WHERE user_id = ?1 AND started_at >= ?2 GROUP BY day ORDER BY day DESC");
  if (d) {
    d->bind(1, user_id).bind(2, now - k_month_ms);
    while (d->step() == StepResult::Row) {
      days.push_back(Json{{"day", d->text(0)}, {"cost", round_cents(d->real(1))}, {"requests", d->int64(2)}});
    }
    d->reset();
  }
  return Json{{"tasks", tasks}, {"days", days}};
}

bool PersonStore::set_privacy(const std::string& user_id, const std::string& level) {
  auto* q = m_db.query("UPDATE persons SET privacy_level = ?2 WHERE user_id = ?1");
  if (!q) return false;
  q->bind(1, user_id).bind(2, level);
  // SQLite counts the rows matched by WHERE, even when the value stays the same, so false here
  // means a failed statement or an unknown person. The count is read only after a successful run,
  // since otherwise it would describe an earlier statement.
  return q->run() && m_db.changes() == 1;
}

bool PersonStore::set_full_trust(const std::string& user_id, bool on) {
  auto* q = m_db.query("UPDATE persons SET full_trust = ?2 WHERE user_id = ?1");
  if (!q) return false;
  q->bind(1, user_id).bind(2, on ? 1 : 0);
  return q->run() && m_db.changes() == 1;
}

Json PersonStore::model_policy(const std::string& user_id) {
  Json out = {{"allowed", nullptr}, {"default", nullptr}};
  auto* q = m_db.query("SELECT allowed_models, default_model FROM persons WHERE user_id = ?1");
  if (!q) return out;
  q->bind(1, user_id);
  if (q->step() == StepResult::Row) {
    if (!q->is_null(0)) out["allowed"] = parse_json(q->text(0)).value_or(Json(nullptr));
    out["default"] = optional_text(q, 1);
  }
  q->reset();
  return out;
}

bool PersonStore::set_model_policy(const std::string& user_id, const Json& allowed, const Json& fallback) {
  auto* q = m_db.query("UPDATE persons SET allowed_models = ?2, default_model = ?3 WHERE user_id = ?1");
  if (!q) return false;
  q->bind(1, user_id);
  // JSON null is stored as SQL NULL rather than as the text "null", which is what the reader above
  // tests for.
  if (allowed.is_null()) q->bind_null(2);
  else q->bind(2, dump_json(allowed));
  if (fallback.is_null()) q->bind_null(3);
  else q->bind(3, fallback.get<std::string>());
  return q->run() && m_db.changes() == 1;
}

Json PersonStore::directives(const std::string& user_id) {
  Json out = {{"instructions", nullptr}, {"skills", Json::array()}};
  auto* q = m_db.query("SELECT instructions, skills FROM persons WHERE user_id = ?1");
  if (!q) return out;
  q->bind(1, user_id);
  if (q->step() == StepResult::Row) {
    out["instructions"] = optional_text(q, 0);
    // Rows start out with '[]' from create; text that does not parse also reads as an empty list.
    out["skills"] = parse_json(q->text(1)).value_or(Json::array());
  }
  q->reset();
  return out;
}

bool PersonStore::set_directives(const std::string& user_id, const Json& instructions, const Json& skills) {
  auto* q = m_db.query("UPDATE persons SET instructions = ?2, skills = ?3 WHERE user_id = ?1");
  if (!q) return false;
  q->bind(1, user_id);
  if (instructions.is_null()) q->bind_null(2);
  else q->bind(2, instructions.get<std::string>());
  q->bind(3, dump_json(skills));
  return q->run() && m_db.changes() == 1;
}

std::string PersonStore::issue_key(const std::string& user_id, const KeyCaps& caps, const std::string& status,
                                   int64_t now) {
  auto* q = m_db.query(
      "INSERT INTO api_keys(id, user_id, status, cap_month_usd, cap_day_usd, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!q) return {};
  std::string id = new_id();
  q->bind(1, id).bind(2, user_id).bind(3, status);
  bind_caps(q, 4, 5, caps);
  q->bind(6, now);
  // The id is handed out only once its row exists; an empty string means that no key was stored.
  return q->run() ? id : std::string();
}

std::string PersonStore::ensure_active_key(const std::string& user_id, int64_t now) {
  std::string active = text_of("SELECT id FROM api_keys WHERE user_id = ?1 AND status = 'active'", user_id);
  // Returns the active key if there is one, and empty for anybody not on "metered", unknown users
  // included. Only a metered person without an active key gets past this line, and their new key
  // carries no caps.
  if (!active.empty() || access_mode(user_id) != "metered") return active;
  return issue_key(user_id, {}, "active", now);
}

std::string PersonStore::org_of_key(const std::string& key_id) {
  // The join goes through persons, so a key whose user has no person record gives an empty result.
  return text_of("SELECT p.org_id FROM api_keys k JOIN persons p ON p.user_id = k.user_id WHERE k.id = ?1", key_id);
}

std::string PersonStore::owner_of_key(const std::string& key_id) {
  return text_of("SELECT user_id FROM api_keys WHERE id = ?1", key_id);
}

bool PersonStore::revoke_key(const std::string& key_id, int64_t now) {
  // The status test keeps the first revocation date when a key is revoked again. The result tells
  // only whether the statement ran, so an already revoked or unknown key also gives true.
  auto* q = m_db.query("UPDATE api_keys SET status = 'revoked', revoked_at = ?2 WHERE id = ?1 AND status != 'revoked'");
  if (!q) return false;
  q->bind(1, key_id).bind(2, now);
  return q->run();
}

bool PersonStore::set_caps(const std::string& key_id, double month, double day) {
  auto* q = m_db.query("UPDATE api_keys SET cap_month_usd = ?2, cap_day_usd = ?3 WHERE id = ?1");
  if (!q) return false;
  // Both caps are overwritten with numbers; unlike issue_key, this cannot leave one of them unset.
  q->bind(1, key_id).bind(2, month).bind(3, day);
  return q->run() && m_db.changes() == 1;
}

void PersonStore::revoke_keys_of(const std::string& user_id, int64_t now) {
  auto* q = m_db.query(
      "UPDATE api_keys SET status = 'revoked', revoked_at = ?2 WHERE user_id = ?1 AND status != 'revoked'");
  if (!q) return;
  q->bind(1, user_id).bind(2, now);
  q->run();
}

std::string PersonStore::org_of_machine(const std::string& machine_id) {
  return text_of("SELECT p.org_id FROM machines m JOIN persons p ON p.user_id = m.user_id WHERE m.id = ?1",
                 machine_id);
}

bool PersonStore::request_stop(const std::string& machine_id, int64_t now) {
  // Only records when the stop was asked for; a repeated request replaces the earlier time.
  auto* q = m_db.query("UPDATE machines SET stop_requested_at = ?2 WHERE id = ?1");
  if (!q) return false;
  q->bind(1, machine_id).bind(2, now);
  return q->run() && m_db.changes() == 1;
}

bool PersonStore::add_task(const std::string& user_id, const std::string& title, const std::string& status,
                           double cost, int64_t requests, int64_t started_at) {
  auto* q = m_db.query(
      "INSERT INTO tasks(id, user_id, title, status, cost_usd, requests, started_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!q) return false;
  q->bind(1, new_id()).bind(2, user_id);
  // An empty title is stored as NULL, which the readers above show as null or skip.
  if (title.empty()) q->bind_null(3);
  else q->bind(3, title);
  q->bind(4, status).bind(5, cost).bind(6, requests).bind(7, started_at);
  return q->run();
}

}  // namespace k27
