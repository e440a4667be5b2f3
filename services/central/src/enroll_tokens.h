// Enrolment tokens: short-lived relay tokens a signed-in user asks for to enrol one machine, and
// company tokens an organisation hands a person (they also open a web session). Kept as keyed
// hashes; each is good for one enrolment before it expires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "credentials.h"
#include "k27/sqlite_db.h"

namespace k27 {

enum class TokenKind { Relay, Company };

struct EnrollToken {
  std::string id;
  std::string user_id;
  int64_t expires_at = 0;
};

class EnrollTokenStore {
 public:
  EnrollTokenStore(Db& db, const TokenHasher& hasher) : m_db(db), m_hasher(hasher) {}

  // Returns the token text (shown once), or empty on a database failure.
  std::string issue(TokenKind kind, const std::string& user_id, int64_t now, int64_t ttl_ms);
  // The token when it is of this kind, unused and unexpired.
  std::optional<EnrollToken> find_live(const std::string& token, TokenKind kind, int64_t now);
  // Uses it up; false when another request used it first.
  bool consume(const std::string& id, int64_t now);

 private:
  Db& m_db;
  const TokenHasher& m_hasher;
};

}  // namespace k27
