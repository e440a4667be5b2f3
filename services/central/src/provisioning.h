// What an organisation provisions to its people's machines: provider API keys (the company's,
// or one person's overriding it), work secrets, and the owner's gateway keys. Values are sealed
// and never listed: lists carry a masked hint and a date, or only a name and a date.
#pragma once

#include <cstdint>
#include <string>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"
#include "sealer.h"

namespace k27 {

class ProvisioningStore {
 public:
  ProvisioningStore(Db& db, const Sealer& sealer) : m_db(db), m_sealer(sealer) {}

  // `person_id` empty: the company's own.
  bool set_credential(const std::string& org_id, const std::string& person_id, const std::string& provider,
                      const std::string& api_key, int64_t now);
  bool delete_credential(const std::string& org_id, const std::string& person_id, const std::string& provider);
  // [{provider, label, updated_at}]
  Json credentials(const std::string& org_id, const std::string& person_id);

  bool set_secret(const std::string& org_id, const std::string& person_id, const std::string& name,
                  const std::string& value, int64_t now);
  bool delete_secret(const std::string& org_id, const std::string& person_id, const std::string& name);
  // [{name, person_id, updated_at}] over the company and all its people.
  Json secrets(const std::string& org_id);

  // A removed person's own keys and secrets go with them.
  void forget_person(const std::string& org_id, const std::string& person_id);

  bool link_gateway(const std::string& provider, const std::string& api_key, int64_t now);
  // {provider: linked_at}
  Json gateway_links();

 private:
  Db& m_db;
  const Sealer& m_sealer;
};

// The model catalogue the panels offer: [{id, label, engine, tier}].
class ModelCatalog {
 public:
  explicit ModelCatalog(Db& db) : m_db(db) {}
  bool add(const std::string& id, const std::string& label, const std::string& engine, const std::string& tier);
  bool contains(const std::string& id);
  Json list();

 private:
  Db& m_db;
};

}  // namespace k27
