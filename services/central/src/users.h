// Users of the central service. Emails are kept normalised
// (trimmed, lower case), so "  Ana@Example.COM " and "ana@example.com" are one account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  std::string org_id;  // empty: none
  std::string password_hash;  // empty: signs in only with a company token until one is set
  bool has_password() const { return !password_hash.empty(); }
  // The identity fields every sign-in answer and /auth/me share.
  Json identity() const;
};

std::string normalise_email(std::string_view email);
// Something@something, without blanks inside, of a sane length.
bool plausible_email(const std::string& normalised);
bool known_role(std::string_view role);
// org_owner, org_admin, org_viewer.
bool panel_role(std::string_view role);

class UserStore {
 public:
  explicit UserStore(Db& db) : m_db(db) {}
  std::optional<User> by_email(const std::string& normalised_email);
  std::optional<User> by_id(const std::string& id);
  // Nothing when the email is taken.
  std::optional<User> create(const std::string& email, const std::string& name, const std::string& role,
                             const std::string& org_id, const std::string& password_hash, int64_t now);
  bool set_password_hash(const std::string& id, const std::string& hash);
  bool set_role(const std::string& id, const std::string& role);
  // Their sessions, tokens, machines, keys and tasks go with them.
  bool remove(const std::string& id);
  // The organisation's panel team: [{id, name, email, role}] of its owner, admin and viewer roles.
  Json panel_users(const std::string& org_id);

 private:
  std::optional<User> read_one(Statement* q);
  Db& m_db;
};

}  // namespace k27
