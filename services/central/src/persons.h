// The people of an organisation as its panel sees them: each is a user with a person record
// (how they are billed, what their machine reports, their models and directives), the virtual
// keys their spend runs on, and the tasks their machine reported.
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

struct KeyCaps {
  std::optional<double> month;
  std::optional<double> day;
};

class PersonStore {
 public:
  explicit PersonStore(Db& db) : m_db(db) {}

  // `access_mode`: "metered" (gets an active key, whose id goes to `key_id`) or "subscription".
  bool create(const std::string& user_id, const std::string& org_id, const std::string& access_mode,
              const std::string& privacy, bool full_trust, const KeyCaps& caps, int64_t now,
              std::string* key_id = nullptr);
  bool is_person_of(const std::string& user_id, const std::string& org_id);
  std::string access_mode(const std::string& user_id);

  // The cards of the organisation, in creation order.
  Json overview(const std::string& org_id, int64_t now);
  // {tasks, days} over the last 30 days.
  Json detail(const std::string& user_id, int64_t now);

  bool set_privacy(const std::string& user_id, const std::string& level);
  bool set_full_trust(const std::string& user_id, bool on);
  // {allowed: [ids] | null, default: id | null}
  Json model_policy(const std::string& user_id);
  bool set_model_policy(const std::string& user_id, const Json& allowed, const Json& fallback);
  // {instructions: text | null, skills: [{name, content}]}
  Json directives(const std::string& user_id);
  bool set_directives(const std::string& user_id, const Json& instructions, const Json& skills);

  // A fresh active key, for a metered person who has none (after a revocation).
  std::string ensure_active_key(const std::string& user_id, int64_t now);
  std::string issue_key(const std::string& user_id, const KeyCaps& caps, const std::string& status, int64_t now);
  // The organisation whose person holds the key; empty when unknown.
  std::string org_of_key(const std::string& key_id);
  std::string owner_of_key(const std::string& key_id);
  bool revoke_key(const std::string& key_id, int64_t now);
  bool set_caps(const std::string& key_id, double month, double day);
  void revoke_keys_of(const std::string& user_id, int64_t now);

  std::string org_of_machine(const std::string& machine_id);
  bool request_stop(const std::string& machine_id, int64_t now);

  bool add_task(const std::string& user_id, const std::string& title, const std::string& status, double cost,
                int64_t requests, int64_t started_at);

  // Whether a machine's relay link is open; set by the central once its relay is up.
  std::function<bool(const std::string& machine_id)> is_online;

 private:
  Json keys_of(const std::string& user_id);
  Json machines_of(const std::string& user_id);
  double spent_since(const std::string& user_id, int64_t since);
  std::string text_of(const char* sql, const std::string& id);
  Db& m_db;
};

// Money sums in whole cents, so that 0.1 + 0.2 reads 0.3.
double round_cents(double usd);

}  // namespace k27
