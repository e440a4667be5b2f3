// Companies (organisations): their billing profile, status, technical key and the append-only
// ledger their prepaid balance is the sum of. Spend figures come from the tasks their people's
// machines report; the owner's margin is that spend times the company's margin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

struct CompanyProfile {
  std::string kind = "empresa";
  std::string billing_mode = "prepago";  // or "interno": billed at cost, no balance
  std::string segment;
  double margin_pct = 0.4;
};

class CompanyStore {
 public:
  explicit CompanyStore(Db& db) : m_db(db) {}
  // Returns the new id.
  std::string create(const std::string& name, std::optional<int64_t> employees_planned, int64_t now,
                     const CompanyProfile& profile = {});
  bool exists(const std::string& id);
  std::string name(const std::string& id);
  std::string billing_mode(const std::string& id);
  bool set_status(const std::string& id, const std::string& status);
  bool set_admin_key_hash(const std::string& id, const std::string& hash);

  bool add_movement(const std::string& id, const std::string& kind, double amount_usd, const std::string& memo,
                    const std::string& actor_id, int64_t now);
  // The ledger's sum for a prepaid company; null otherwise.
  Json balance(const std::string& id);
  // {totals: {spent30, margin30}, orgs: [...]}
  Json owner_overview(int64_t now);

 private:
  std::string text_of(const char* sql, const std::string& id);
  Db& m_db;
};

}  // namespace k27
