/*
 * Opens, looks up and revokes sign-in sessions kept as database rows. A token is created in open()
 * and only its hash is stored, so find() hashes the token it is given and matches on that.
 * Revoking stamps a row instead of deleting it, and find() skips stamped rows.
 */
#include "auth_sessions.h"

#include "k27/json_util.h"

namespace k27 {

namespace {
const char* via_text(SignInVia via) {
  switch (via) {
    case SignInVia::Token: return "token";
    case SignInVia::Register: return "register";
    case SignInVia::Password: break;
  }
  return "password";
}
SignInVia via_from(const std::string& text) {
  if (text == "token") return SignInVia::Token;
  if (text == "register") return SignInVia::Register;
  // Unknown text counts as a password sign-in, so it never gains the special treatment of a token
  // sign-in.
  return SignInVia::Password;
}
}  // namespace

std::string AuthSessionStore::open(const std::string& user_id, SignInVia via, bool must_set_password, int64_t now,
                                   int64_t ttl_ms, int64_t* expires_at) {
  auto* q = m_db.query(
      "INSERT INTO auth_sessions(id, token_hash, user_id, via, must_set_password, created_at, expires_at)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!q) return {};
  std::string token = new_session_token();
  q->bind(1, new_id()).bind(2, m_hasher.hash(token)).bind(3, user_id).bind(4, via_text(via));
  q->bind(5, must_set_password ? 1 : 0).bind(6, now).bind(7, now + ttl_ms);
  // The token is handed out only once its row is stored; on failure expires_at is left untouched.
  if (!q->run()) return {};
  if (expires_at) *expires_at = now + ttl_ms;
  return token;
}

std::optional<AuthSession> AuthSessionStore::find(const std::string& token, int64_t now) {
  if (token.empty()) return std::nullopt;
  auto* q = m_db.query(
      "SELECT id, user_id, via, must_set_password, expires_at FROM auth_sessions"
      " WHERE token_hash = ?1 AND revoked_at IS NULL AND expires_at > ?2");
  if (!q) return std::nullopt;
  q->bind(1, m_hasher.hash(token)).bind(2, now);
  std::optional<AuthSession> out;
  if (q->step() == StepResult::Row) {
    out = AuthSession{q->text(0), q->text(1), via_from(q->text(2)), q->int64(3) != 0, q->int64(4)};
  }
  q->reset();
  return out;
}

bool AuthSessionStore::revoke(const std::string& id, int64_t now) {
  // The NULL check keeps the first revocation time. Revoking again changes no row but still
  // returns true.
  auto* q = m_db.query("UPDATE auth_sessions SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL");
  if (!q) return false;
  q->bind(1, id).bind(2, now);
  return q->run();
}

void AuthSessionStore::revoke_others(const std::string& user_id, const std::string& keep_id, int64_t now) {
  auto* q = m_db.query(
      "UPDATE auth_sessions SET revoked_at = ?3 WHERE user_id = ?1 AND id != ?2 AND revoked_at IS NULL");
  if (!q) return;
  q->bind(1, user_id).bind(2, keep_id).bind(3, now);
  q->run();
}

void AuthSessionStore::password_was_set(const std::string& id) {
  auto* q = m_db.query("UPDATE auth_sessions SET must_set_password = 0 WHERE id = ?1");
  if (!q) return;
  q->bind(1, id);
  q->run();
}

}  // namespace k27
