// Signed-in sessions. The token goes to the client once; the database keeps only its keyed hash,
// its expiry and, after sign-out or a password change, the time it was revoked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "credentials.h"
#include "k27/sqlite_db.h"

namespace k27 {

// How the session was opened: only a token sign-in of a user without a password may set one
// without giving the current password.
enum class SignInVia { Password, Token, Register };

struct AuthSession {
  std::string id;
  std::string user_id;
  SignInVia via = SignInVia::Password;
  bool must_set_password = false;
  int64_t expires_at = 0;
};

class AuthSessionStore {
 public:
  AuthSessionStore(Db& db, const TokenHasher& hasher) : m_db(db), m_hasher(hasher) {}

  // Returns the new session's token, or empty on a database failure.
  std::string open(const std::string& user_id, SignInVia via, bool must_set_password, int64_t now, int64_t ttl_ms,
                   int64_t* expires_at = nullptr);
  // The live session of a token: known, not revoked, not expired.
  std::optional<AuthSession> find(const std::string& token, int64_t now);
  bool revoke(const std::string& id, int64_t now);
  // Every other live session of the user (after a password change).
  void revoke_others(const std::string& user_id, const std::string& keep_id, int64_t now);
  void password_was_set(const std::string& id);

 private:
  Db& m_db;
  const TokenHasher& m_hasher;
};

}  // namespace k27
