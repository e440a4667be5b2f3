#include "settings.h"

namespace k27 {

bool CentralSettings::apply(const Json& changes, std::string& bad_field) {
  if (!changes.is_object()) {
    bad_field = "settings";
    return false;
  }
  CentralSettings next = *this;
  struct Field {
    const char* name;
    int64_t* value;
    int64_t min;
    int64_t max;
  };
  int64_t account = next.account_attempts;
  int64_t address = next.address_attempts;
  const int64_t year = 366LL * 24 * 3600 * 1000;
  const Field fields[] = {
      {"sessionTtlMs", &next.session_ttl_ms, 1, year},
      {"relayTokenTtlMs", &next.relay_token_ttl_ms, 1, year},
      {"companyTokenTtlMs", &next.company_token_ttl_ms, 1, year},
      {"attemptWindowMs", &next.attempt_window_ms, 1, year},
      {"accountAttempts", &account, 1, 100000},
      {"addressAttempts", &address, 1, 100000},
  };
  for (const auto& [key, value] : changes.items()) {
    const Field* field = nullptr;
    for (const auto& f : fields)
      if (key == f.name) field = &f;
    auto number = get_int(changes, key.c_str());
    if (!field || !number || *number < field->min || *number > field->max) {
      bad_field = "settings." + key;
      return false;
    }
    *field->value = *number;
  }
  next.account_attempts = static_cast<int>(account);
  next.address_attempts = static_cast<int>(address);
  *this = next;
  return true;
}

Json CentralSettings::to_json() const {
  return Json{{"sessionTtlMs", session_ttl_ms},     {"relayTokenTtlMs", relay_token_ttl_ms},
              {"companyTokenTtlMs", company_token_ttl_ms}, {"accountAttempts", account_attempts},
              {"addressAttempts", address_attempts}, {"attemptWindowMs", attempt_window_ms}};
}

}  // namespace k27
