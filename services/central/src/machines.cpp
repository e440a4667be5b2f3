/*
 * Stores enrolled machines and answers two lookups: from a credential's hash to the machine, and
 * from a machine to its user. Chained, by_secret and owner lead from a presented credential to the
 * person behind it. Whether a machine is online is not stored; list_for_user asks its caller for
 * that, while last_seen_at holds the time touch last wrote.
 */
#include "machines.h"

namespace k27 {

std::string MachineStore::create(const std::string& user_id, const std::string& hostname, const std::string& os,
                                 const std::string& secret_hash, int64_t now) {
  auto* q = m_db.query(
      "INSERT INTO machines(id, user_id, hostname, os, secret_hash, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!q) return {};
  std::string id = new_id();
  q->bind(1, id).bind(2, user_id);
  if (hostname.empty()) q->bind_null(3);
  else q->bind(3, hostname);
  q->bind(4, os);
  // NULL rather than empty text: in SQL nothing equals NULL, so by_secret can never find a machine
  // that has no credential.
  if (secret_hash.empty()) q->bind_null(5);
  else q->bind(5, secret_hash);
  q->bind(6, now);
  return q->run() ? id : std::string();
}

Json MachineStore::list_for_user(const std::string& user_id, const std::function<bool(const std::string&)>& online) {
  Json out = Json::array();
  auto* q = m_db.query(
      "SELECT m.id, u.name, m.hostname, m.os, m.last_seen_at FROM machines m JOIN users u ON u.id = m.user_id"
      " WHERE m.user_id = ?1 ORDER BY m.created_at, m.rowid");
  if (!q) return out;
  q->bind(1, user_id);
  while (q->step() == StepResult::Row) {
    // `online` is called once per row, while the query is still being stepped.
    Json m = {{"id", q->text(0)}, {"personName", q->text(1)}, {"os", q->text(3)}, {"online", online(q->text(0))}};
    if (!q->is_null(2)) m["hostname"] = q->text(2);
    // An unknown hostname leaves its key out, but lastSeenAt is always present and is null until
    // the first touch.
    m["lastSeenAt"] = q->is_null(4) ? Json(nullptr) : Json(q->int64(4));
    out.push_back(std::move(m));
  }
  q->reset();
  return out;
}

std::optional<std::string> MachineStore::by_secret(const std::string& secret_hash) {
  auto* q = m_db.query("SELECT id FROM machines WHERE secret_hash = ?1");
  if (!q) return std::nullopt;
  q->bind(1, secret_hash);
  std::optional<std::string> out;
  if (q->step() == StepResult::Row) out = q->text(0);
  q->reset();
  return out;
}

std::optional<std::string> MachineStore::owner(const std::string& machine_id) {
  auto* q = m_db.query("SELECT user_id FROM machines WHERE id = ?1");
  if (!q) return std::nullopt;
  q->bind(1, machine_id);
  std::optional<std::string> out;
  if (q->step() == StepResult::Row) out = q->text(0);
  q->reset();
  return out;
}

bool MachineStore::remove(const std::string& machine_id) {
  auto* q = m_db.query("DELETE FROM machines WHERE id = ?1");
  // Deleting an unknown id is no error in SQL and the row count is not checked, so true does not
  // prove that a machine was there.
  return q && q->bind(1, machine_id).run();
}

void MachineStore::touch(const std::string& machine_id, int64_t now) {
  if (auto* q = m_db.query("UPDATE machines SET last_seen_at = ?2 WHERE id = ?1")) q->bind(1, machine_id).bind(2, now).run();
}

}  // namespace k27
