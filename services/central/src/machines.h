// Enrolled machines: each belongs to one user, who alone sees it in their machine list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

class MachineStore {
 public:
  explicit MachineStore(Db& db) : m_db(db) {}
  // Returns the new id, or empty on a database failure. `secret_hash` may be empty (seeded).
  std::string create(const std::string& user_id, const std::string& hostname, const std::string& os,
                     const std::string& secret_hash, int64_t now);
  // The user's machines in enrolment order: {id, personName, hostname?, os, online, lastSeenAt}.
  Json list_for_user(const std::string& user_id, const std::function<bool(const std::string&)>& online);
  // The machine whose credential hashes to `secret_hash`: its id.
  std::optional<std::string> by_secret(const std::string& secret_hash);
  // The owner of a machine.
  std::optional<std::string> owner(const std::string& machine_id);
  bool remove(const std::string& machine_id);
  void touch(const std::string& machine_id, int64_t now);

 private:
  Db& m_db;
};

}  // namespace k27
