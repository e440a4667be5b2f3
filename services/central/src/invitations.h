// Invitation codes that let a company register itself: one use each, kept as keyed hashes of
// their upper-case form with only a short hint in clear, revocable and with an expiry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

class InvitationStore {
 public:
  explicit InvitationStore(Db& db) : m_db(db) {}
  // Returns the new id, or empty when the code exists already. `expires_at` 0: never.
  std::string add(const std::string& code_hash, const std::string& hint, const std::string& note, int64_t expires_at,
                  int64_t now);
  // Unused, not revoked, not expired.
  bool usable(const std::string& code_hash, int64_t now);
  // Marks the code used by the company; false when it was unknown or already used.
  bool consume(const std::string& code_hash, const std::string& org_id, int64_t now);
  // Only an unused code can be revoked: false otherwise.
  bool revoke(const std::string& id, int64_t now);
  bool exists(const std::string& id);
  // Newest first: [{id, code_hint, note, status, used_by, used_at, expires_at}].
  Json list();

 private:
  Db& m_db;
};

}  // namespace k27
