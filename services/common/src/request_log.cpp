/*
 * Keeps a bounded list of recent requests as JSON entries. add() leaves the token out of the
 * query, masks secret-looking body fields before anything is stored and drops the oldest entries
 * past the limit; entries() copies out what remains.
 */
#include "k27/request_log.h"

#include <algorithm>
#include <cctype>

namespace k27 {

namespace {

// Case and underscores are ignored, so "API_KEY" compares as "apikey". Short words such as "key"
// must match in full, which leaves "keyboard" readable, while "token", "password" and "secret"
// match anywhere and "code" also matches as an ending, as in "inviteCode".
bool secret_key(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  key.erase(std::remove(key.begin(), key.end(), '_'), key.end());
  for (const char* s : {"apikey", "token", "key", "secret", "password", "code", "value", "values"}) {
    if (key == s) return true;
  }
  // sessionToken, enrollToken, currentPassword, inviteCode, machineToken and the like.
  for (const char* s : {"token", "password", "secret"}) {
    if (key.size() > std::string(s).size() && key.find(s) != std::string::npos) return true;
  }
  return key.size() > 4 && key.compare(key.size() - 4, 4, "code") == 0;
}

}  // namespace

Json redact_secret_fields(const Json& body) {
  if (body.is_array()) {
    Json out = Json::array();
    for (const auto& v : body) out.push_back(redact_secret_fields(v));
    return out;
  }
  if (!body.is_object()) return body;
  Json out = Json::object();
  for (const auto& [k, v] : body.items()) {
    // The whole value is replaced, even an object or array. A null stays, so the log still shows
    // that the field carried nothing.
    if (secret_key(k) && !v.is_null()) out[k] = "[redacted]";
    else out[k] = redact_secret_fields(v);
  }
  return out;
}

void RequestLog::add(const Request& req, int64_t time_ms) {
  Json query = Json::object();
  for (const auto& [k, v] : req.query) {
    // gate() can accept the token from the query, so it must not reach the log.
    if (k != "token") query[k] = v;
  }
  Json entry = {{"method", req.method}, {"path", req.path}, {"query", query}, {"time", time_ms}};
  std::string type = req.header("Content-Type");
  if (req.body.empty()) {
    entry["body"] = nullptr;
  } else if (type.rfind("application/json", 0) == 0 || type.empty()) {
    auto parsed = parse_json(req.body);
    entry["body"] = parsed ? redact_secret_fields(*parsed) : Json(nullptr);
    // A body that does not parse cannot be masked field by field, so just its size is recorded.
    if (!parsed) entry["bodySize"] = req.body.size();
  } else {
    entry["body"] = nullptr;
    entry["bodySize"] = req.body.size();
  }
  if (!type.empty()) entry["contentType"] = type;
  m_entries.push_back(std::move(entry));
  while (m_entries.size() > k_max_entries) m_entries.pop_front();
}

Json RequestLog::entries() const {
  Json out = Json::array();
  for (const auto& r : m_entries) out.push_back(r);
  return out;
}

}  // namespace k27
