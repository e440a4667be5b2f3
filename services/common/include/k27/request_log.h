// The request log of a test-control API: what reached the service, with every secret taken out
// (no authorization header, no `token` query value, secret-bearing body fields replaced), so a
// test can read it without learning a credential.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "k27/json_util.h"
#include "k27/router.h"

namespace k27 {

// Replaces the values of secret-bearing fields (keys, tokens, passwords, codes), at any depth.
Json redact_secret_fields(const Json& body);

class RequestLog {
 public:
  static constexpr size_t k_max_entries = 5000;

  // {method, path, query (without token), body (JSON, redacted) or bodySize, contentType?, time}
  void add(const Request& req, int64_t time_ms);
  Json entries() const;
  void clear() { m_entries.clear(); }

 private:
  std::deque<Json> m_entries;
};

}  // namespace k27
