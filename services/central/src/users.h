// Users of the central service and the companies they belong to. Emails are kept normalised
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

class UserStore {
 public:
  explicit UserStore(Db& db) : m_db(db) {}
  std::optional<User> by_email(const std::string& normalised_email);
  std::optional<User> by_id(const std::string& id);
  // Nothing when the email is taken.
  std::optional<User> create(const std::string& email, const std::string& name, const std::string& role,
                             const std::string& org_id, const std::string& password_hash, int64_t now);
  bool set_password_hash(const std::string& id, const std::string& hash);

 private:
  std::optional<User> read_one(Statement* q);
  Db& m_db;
};

class CompanyStore {
 public:
  explicit CompanyStore(Db& db) : m_db(db) {}
  // Returns the new id.
  std::string create(const std::string& name, std::optional<int64_t> employees_planned, int64_t now);
  bool exists(const std::string& id);

 private:
  Db& m_db;
};

// One-use company invitation codes, kept as keyed hashes of their upper-case form.
class InvitationStore {
 public:
  explicit InvitationStore(Db& db) : m_db(db) {}
  bool add(const std::string& code_hash, int64_t now);
  bool usable(const std::string& code_hash);
  // Marks the code used by the company; false when it was unknown or already used.
  bool consume(const std::string& code_hash, const std::string& org_id, int64_t now);

 private:
  Db& m_db;
};

}  // namespace k27
