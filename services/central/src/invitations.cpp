/*
 * Keeps invitation codes from creation to their end, which is either use or revocation. Callers
 * pass the hash of a code, never the code, and this store does no hashing itself. A registration
 * asks usable first and then calls consume, which does not look at expires_at. Both consume and
 * revoke demand that used_at and revoked_at are still null, so a code can get one of the two but
 * not both.
 */
#include "invitations.h"

namespace k27 {

std::string InvitationStore::add(const std::string& code_hash, const std::string& hint, const std::string& note,
                                 int64_t expires_at, int64_t now) {
  auto* q = m_db.query(
      "INSERT INTO invitations(id, code_hash, created_at, code_hint, note, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!q) return {};
  std::string id = new_id();
  q->bind(1, id).bind(2, code_hash).bind(3, now).bind(4, hint);
  if (note.empty()) q->bind_null(5);
  else q->bind(5, note);
  // Zero becomes NULL, which usable reads as no expiry; stored as 0 it would count as long
  // expired.
  if (expires_at) q->bind(6, expires_at);
  else q->bind_null(6);
  // code_hash is UNIQUE in the table, so a repeated code makes the insert fail and gives an empty
  // id.
  return q->run() ? id : std::string();
}

bool InvitationStore::usable(const std::string& code_hash, int64_t now) {
  auto* q = m_db.query(
      "SELECT 1 FROM invitations WHERE code_hash = ?1 AND used_at IS NULL AND revoked_at IS NULL"
      " AND (expires_at IS NULL OR expires_at > ?2)");
  if (!q) return false;
  q->bind(1, code_hash).bind(2, now);
  bool found = q->step() == StepResult::Row;
  q->reset();
  return found;
}

bool InvitationStore::consume(const std::string& code_hash, const std::string& org_id, int64_t now) {
  auto* q = m_db.query(
      "UPDATE invitations SET used_at = ?2, org_id = ?3 WHERE code_hash = ?1 AND used_at IS NULL AND revoked_at IS NULL");
  if (!q) return false;
  q->bind(1, code_hash).bind(2, now).bind(3, org_id);
  // The UPDATE tests and marks in one statement: of two companies racing for a code, one changes
  // the row and the other gets false.
  return q->run() && m_db.changes() == 1;
}

bool InvitationStore::revoke(const std::string& id, int64_t now) {
  auto* q = m_db.query("UPDATE invitations SET revoked_at = ?2 WHERE id = ?1 AND used_at IS NULL AND revoked_at IS NULL");
  if (!q) return false;
  q->bind(1, id).bind(2, now);
  return q->run() && m_db.changes() == 1;
}

bool InvitationStore::exists(const std::string& id) {
  auto* q = m_db.query("SELECT 1 FROM invitations WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id);
  bool found = q->step() == StepResult::Row;
  q->reset();
  return found;
}

Json InvitationStore::list() {
  Json out = Json::array();
  auto* q = m_db.query(
      "SELECT i.id, i.code_hint, i.note, i.used_at, i.revoked_at, i.expires_at, c.name FROM invitations i"
      " LEFT JOIN companies c ON c.id = i.org_id ORDER BY i.created_at DESC, i.rowid DESC");
  if (!q) return out;
  auto optional_text = [q](int column) { return q->is_null(column) ? Json(nullptr) : Json(q->text(column)); };
  auto optional_int = [q](int column) { return q->is_null(column) ? Json(nullptr) : Json(q->int64(column)); };
  while (q->step() == StepResult::Row) {
    // Expiry plays no part in this status, so a reader has to compare expires_at itself.
    const char* status = !q->is_null(3) ? "used" : !q->is_null(4) ? "revoked" : "active";
    out.push_back(Json{{"id", q->text(0)}, {"code_hint", optional_text(1)}, {"note", optional_text(2)},
                       {"status", status}, {"used_by", optional_text(6)}, {"used_at", optional_int(3)},
                       {"expires_at", optional_int(5)}});
  }
  q->reset();
  return out;
}

}  // namespace k27
