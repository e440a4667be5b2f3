// The audit trail: one row per change made through the admin panels and the owner console —
// who, what, on what, when and in which organisation. Details are written by the routes from
// names and ids, never from a secret's value.
#pragma once

#include <cstdint>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

struct AuditEntry {
  std::string actor;   // the email of whoever made the change
  std::string org_id;  // empty: not about one organisation
  std::string action;
  std::string target;
  std::string detail;
};

class AuditLog {
 public:
  explicit AuditLog(Db& db) : m_db(db) {}
  bool record(const AuditEntry& entry, int64_t now);
  // Newest first: [{ts, admin, orgId, action, target, detail}].
  Json recent(int limit);

 private:
  Db& m_db;
};

}  // namespace k27
