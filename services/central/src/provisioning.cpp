/*
 * Stores provider keys, work secrets and gateway keys in sealed form, and keeps the model
 * catalogue. Plain values pass through the sealer on their way into the database, and no method
 * here opens them again: the lists select only names, hints and dates. Setting a value that
 * already exists replaces it, so one call serves both to add and to rotate. Company and personal
 * rows share the same tables, told apart by an empty or filled `person_id`.
 */
#include "provisioning.h"

namespace k27 {

bool ProvisioningStore::set_credential(const std::string& org_id, const std::string& person_id,
                                       const std::string& provider, const std::string& api_key, int64_t now) {
  // The conflict target needs a unique index on these three columns. It gives one key per provider
  // for the company and one for each person, so storing a personal key never overwrites the
  // company's.
  auto* q = m_db.query(
      "INSERT INTO provider_credentials(org_id, person_id, provider, sealed, hint, updated_at)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(org_id, person_id, provider)"
      " DO UPDATE SET sealed = excluded.sealed, hint = excluded.hint, updated_at = excluded.updated_at");
  if (!q) return false;
  q->bind(1, org_id).bind(2, person_id).bind(3, provider).bind(4, m_sealer.seal(api_key));
  // The hint is taken from the plain key now, because the list reads it back without unsealing
  // anything.
  q->bind(5, masked_hint(api_key)).bind(6, now);
  return q->run();
}

bool ProvisioningStore::delete_credential(const std::string& org_id, const std::string& person_id,
                                          const std::string& provider) {
  // `person_id` is matched exactly: with an empty one only the company's key goes, and personal
  // keys for the same provider stay. False also covers the case where there was nothing to delete.
  auto* q = m_db.query("DELETE FROM provider_credentials WHERE org_id = ?1 AND person_id = ?2 AND provider = ?3");
  if (!q) return false;
  q->bind(1, org_id).bind(2, person_id).bind(3, provider);
  return q->run() && m_db.changes() == 1;
}

Json ProvisioningStore::credentials(const std::string& org_id, const std::string& person_id) {
  Json out = Json::array();
  auto* q = m_db.query(
      "SELECT provider, hint, updated_at FROM provider_credentials WHERE org_id = ?1 AND person_id = ?2"
      " ORDER BY provider");
  if (!q) return out;
  q->bind(1, org_id).bind(2, person_id);
  while (q->step() == StepResult::Row) {
    out.push_back(Json{{"provider", q->text(0)}, {"label", q->text(1)}, {"updated_at", q->int64(2)}});
  }
  q->reset();
  return out;
}

bool ProvisioningStore::set_secret(const std::string& org_id, const std::string& person_id, const std::string& name,
                                   const std::string& value, int64_t now) {
  // No hint is kept for a secret, so replacing one changes just the sealed value and its date.
  auto* q = m_db.query(
      "INSERT INTO work_secrets(org_id, person_id, name, sealed, updated_at) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(org_id, person_id, name) DO UPDATE SET sealed = excluded.sealed, updated_at = excluded.updated_at");
  if (!q) return false;
  q->bind(1, org_id).bind(2, person_id).bind(3, name).bind(4, m_sealer.seal(value)).bind(5, now);
  return q->run();
}

bool ProvisioningStore::delete_secret(const std::string& org_id, const std::string& person_id,
                                      const std::string& name) {
  auto* q = m_db.query("DELETE FROM work_secrets WHERE org_id = ?1 AND person_id = ?2 AND name = ?3");
  if (!q) return false;
  q->bind(1, org_id).bind(2, person_id).bind(3, name);
  return q->run() && m_db.changes() == 1;
}

Json ProvisioningStore::secrets(const std::string& org_id) {
  Json out = Json::array();
  // The comparison `person_id != ''` yields 0 for company rows and 1 for personal ones, so the
  // company's come first and names sort within each group: a company secret "Z" is listed before a
  // person's "A".
  auto* q = m_db.query(
      "SELECT name, person_id, updated_at FROM work_secrets WHERE org_id = ?1 ORDER BY person_id != '', name");
  if (!q) return out;
  q->bind(1, org_id);
  while (q->step() == StepResult::Row) {
    std::string person = q->text(1);
    // The empty id that marks a company row in the table is shown to readers as null.
    out.push_back(Json{{"name", q->text(0)}, {"person_id", person.empty() ? Json(nullptr) : Json(person)},
                       {"updated_at", q->int64(2)}});
  }
  q->reset();
  return out;
}

void ProvisioningStore::forget_person(const std::string& org_id, const std::string& person_id) {
  // The two deletions are independent: if one cannot be prepared, the other still runs. An empty
  // `person_id` would select the company's own rows, so callers must pass a real person's id.
  for (const char* sql : {"DELETE FROM provider_credentials WHERE org_id = ?1 AND person_id = ?2",
                          "DELETE FROM work_secrets WHERE org_id = ?1 AND person_id = ?2"}) {
    auto* q = m_db.query(sql);
    if (!q) continue;
    q->bind(1, org_id).bind(2, person_id);
    q->run();
  }
}

bool ProvisioningStore::link_gateway(const std::string& provider, const std::string& api_key, int64_t now) {
  // Gateway keys have no organisation: there is one per provider, and linking again replaces both
  // the key and its date.
  auto* q = m_db.query(
      "INSERT INTO gateway_keys(provider, sealed, linked_at) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(provider) DO UPDATE SET sealed = excluded.sealed, linked_at = excluded.linked_at");
  if (!q) return false;
  q->bind(1, provider).bind(2, m_sealer.seal(api_key)).bind(3, now);
  return q->run();
}

Json ProvisioningStore::gateway_links() {
  Json out = Json::object();
  auto* q = m_db.query("SELECT provider, linked_at FROM gateway_keys");
  if (!q) return out;
  while (q->step() == StepResult::Row) out[q->text(0)] = q->int64(1);
  q->reset();
  return out;
}

bool ModelCatalog::add(const std::string& id, const std::string& label, const std::string& engine,
                       const std::string& tier) {
  // The position is the number of rows before the insert, so the first model gets 0 and a fourth
  // gets 3. list sorts by it, which shows models in the order they were added.
  auto* q = m_db.query(
      "INSERT INTO model_catalog(id, label, engine, tier, position)"
      " VALUES(?1, ?2, ?3, ?4, (SELECT COUNT(*) FROM model_catalog))");
  if (!q) return false;
  q->bind(1, id).bind(2, label).bind(3, engine).bind(4, tier);
  return q->run();
}

bool ModelCatalog::contains(const std::string& id) {
  auto* q = m_db.query("SELECT 1 FROM model_catalog WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id);
  bool found = q->step() == StepResult::Row;
  // Finding a row leaves the statement in the middle of its results, so it is reset before
  // returning.
  q->reset();
  return found;
}

Json ModelCatalog::list() {
  Json out = Json::array();
  auto* q = m_db.query("SELECT id, label, engine, tier FROM model_catalog ORDER BY position");
  if (!q) return out;
  while (q->step() == StepResult::Row) {
    out.push_back(Json{{"id", q->text(0)}, {"label", q->text(1)}, {"engine", q->text(2)}, {"tier", q->text(3)}});
  }
  q->reset();
  return out;
}

}  // namespace k27
