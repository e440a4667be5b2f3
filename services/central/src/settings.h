// The central's tunable rules: how long sessions and tokens live and how many sign-in attempts
// a key gets. The defaults are what a deployment runs with; the test-control API may shorten
// them so expiry and rate limits are tested without long waits.
#pragma once

#include <cstdint>
#include <string>

#include "k27/json_util.h"

namespace k27 {

struct CentralSettings {
  int64_t session_ttl_ms = 30LL * 24 * 3600 * 1000;
  int64_t relay_token_ttl_ms = 10LL * 60 * 1000;
  int64_t company_token_ttl_ms = 48LL * 3600 * 1000;
  int account_attempts = 5;
  int address_attempts = 30;
  int64_t attempt_window_ms = 15LL * 60 * 1000;

  // Merges {sessionTtlMs, relayTokenTtlMs, companyTokenTtlMs, accountAttempts, addressAttempts,
  // attemptWindowMs}; on a bad value changes nothing and names the field.
  bool apply(const Json& changes, std::string& bad_field);
  Json to_json() const;
};

}  // namespace k27
