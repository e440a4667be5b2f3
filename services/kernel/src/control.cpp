#include "control.h"

#include <algorithm>
#include <cctype>

#include "k27/clock.h"

namespace k27 {

void ControlState::queue_script(const std::string& session_id, std::vector<Step> steps) {
  if (session_id.empty()) m_any_scripts.push_back(std::move(steps));
  else m_session_scripts[session_id].push_back(std::move(steps));
}

std::optional<std::vector<Step>> ControlState::take_script(const std::string& session_id) {
  auto it = m_session_scripts.find(session_id);
  if (it != m_session_scripts.end() && !it->second.empty()) {
    auto steps = std::move(it->second.front());
    it->second.pop_front();
    return steps;
  }
  if (!m_any_scripts.empty()) {
    auto steps = std::move(m_any_scripts.front());
    m_any_scripts.pop_front();
    return steps;
  }
  return std::nullopt;
}

int ControlState::add_fault(const Json& spec, std::string& error) {
  Fault f;
  auto path = get_string(spec, "path");
  if (!path || path->empty()) {
    error = "path (a regular expression) is required";
    return 0;
  }
  try {
    f.path = std::regex(*path, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    error = "path is not a valid regular expression";
    return 0;
  }
  f.path_source = *path;
  if (auto m = get_string(spec, "method"); m && *m != "*") {
    f.method = *m;
    std::transform(f.method.begin(), f.method.end(), f.method.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  if (spec.contains("status")) {
    auto s = get_int(spec, "status");
    if (!s || *s < 100 || *s > 599) {
      error = "status must be an HTTP status";
      return 0;
    }
    f.status = static_cast<int>(*s);
  }
  f.body = spec.value("body", Json());
  if (spec.contains("delayMs")) {
    auto d = get_int(spec, "delayMs");
    if (!d || *d < 0 || *d > 3600000) {
      error = "delayMs must be a whole number of milliseconds";
      return 0;
    }
    f.delay_ms = *d;
  }
  f.hang = get_bool(spec, "hang").value_or(false);
  if (spec.contains("times")) {
    auto t = get_int(spec, "times");
    if (!t || *t <= 0) {
      error = "times must be a positive whole number";
      return 0;
    }
    f.times = *t;
  }
  f.id = m_next_fault++;
  m_faults.push_back(std::move(f));
  return m_faults.back().id;
}

std::optional<Fault> ControlState::match_fault(const std::string& method, const std::string& path) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!std::regex_search(path, it->path)) continue;
    Fault hit = *it;
    if (it->times > 0 && --it->times == 0) m_faults.erase(it);
    return hit;
  }
  return std::nullopt;
}

namespace {
bool secret_key(const std::string& key) {
  std::string k = key;
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* s : {"apikey", "api_key", "token", "key", "secret", "password", "code"}) {
    if (k == s) return true;
  }
  return false;
}
}  // namespace

Json redact_secrets(const Json& body) {
  if (!body.is_object()) return body;
  Json out = body;
  for (auto& [k, v] : out.items()) {
    if (k == "values" && v.is_object()) {
      for (auto& [name, value] : v.items()) value = "[redacted]";
    } else if (secret_key(k) && !v.is_null()) {
      v = "[redacted]";
    }
  }
  return out;
}

void ControlState::log_request(const Request& req) {
  Json query = Json::object();
  for (const auto& [k, v] : req.query) {
    if (k != "token") query[k] = v;
  }
  Json entry = {{"method", req.method}, {"path", req.path}, {"query", query}, {"time", now_ms()}};
  std::string type = req.header("Content-Type");
  if (req.body.empty()) {
    entry["body"] = nullptr;
  } else if (type.rfind("application/json", 0) == 0 || type.empty()) {
    auto parsed = parse_json(req.body);
    entry["body"] = parsed ? redact_secrets(*parsed) : Json(nullptr);
    if (!parsed) entry["bodySize"] = req.body.size();
  } else {
    entry["body"] = nullptr;
    entry["bodySize"] = req.body.size();
  }
  if (!type.empty()) entry["contentType"] = type;
  m_requests.push_back(std::move(entry));
  while (m_requests.size() > k_max_logged_requests) m_requests.pop_front();
}

Json ControlState::requests() const {
  Json out = Json::array();
  for (const auto& r : m_requests) out.push_back(r);
  return out;
}

void ControlState::reset() {
  m_session_scripts.clear();
  m_any_scripts.clear();
  m_faults.clear();
  m_requests.clear();
  for (auto& ex : m_held) ex->reply(HttpResponse::error(503, "reset", "released by a test reset"));
  m_held.clear();
  setup_overrides = Json::object();
}

}  // namespace k27
