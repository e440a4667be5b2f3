/*
 * Issues, looks up and uses up enrolment tokens. The clear text leaves issue once and is stored
 * only as a hash, so find_live hashes what it is given and searches for that. A caller goes from
 * find_live to consume with the id it found; consume checks neither kind nor expiry, so the order
 * matters.
 */
#include "enroll_tokens.h"

#include "k27/json_util.h"

namespace k27 {

namespace {
const char* kind_text(TokenKind kind) { return kind == TokenKind::Company ? "company" : "relay"; }
}  // namespace

std::string EnrollTokenStore::issue(TokenKind kind, const std::string& user_id, int64_t now, int64_t ttl_ms) {
  auto* q = m_db.query(
      "INSERT INTO enroll_tokens(id, token_hash, kind, user_id, created_at, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!q) return {};
  std::string token = new_enroll_token();
  q->bind(1, new_id()).bind(2, m_hasher.hash(token)).bind(3, kind_text(kind)).bind(4, user_id);
  q->bind(5, now).bind(6, now + ttl_ms);
  return q->run() ? token : std::string();
}

std::optional<EnrollToken> EnrollTokenStore::find_live(const std::string& token, TokenKind kind, int64_t now) {
  auto* q = m_db.query(
      "SELECT id, user_id, expires_at FROM enroll_tokens"
      " WHERE token_hash = ?1 AND kind = ?2 AND used_at IS NULL AND expires_at > ?3");
  if (!q) return std::nullopt;
  q->bind(1, m_hasher.hash(token)).bind(2, kind_text(kind)).bind(3, now);
  std::optional<EnrollToken> out;
  if (q->step() == StepResult::Row) out = EnrollToken{q->text(0), q->text(1), q->int64(2)};
  q->reset();
  return out;
}

bool EnrollTokenStore::consume(const std::string& id, int64_t now) {
  auto* q = m_db.query("UPDATE enroll_tokens SET used_at = ?2 WHERE id = ?1 AND used_at IS NULL");
  if (!q) return false;
  q->bind(1, id).bind(2, now);
  // When two requests found the same live token, only the first UPDATE changes a row, so only one
  // of them gets true.
  return q->run() && m_db.changes() == 1;
}

}  // namespace k27
