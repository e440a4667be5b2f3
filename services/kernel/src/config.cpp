#include "config.h"

#include <cstdio>
#include <optional>

#include "agent/agent_commands.h"
#include "home.h"

namespace k27 {

Json default_installers() {
  // The npm packages that give each engine its agent-protocol entry point (see agent_commands);
  // tmux comes from the system's package manager.
  return Json{
      {"claude", {"npm", "install", "-g", "@zed-industries/claude-code-acp"}},
      {"codex", {"npm", "install", "-g", "@zed-industries/codex-acp"}},
      {"gemini", {"npm", "install", "-g", "@google/gemini-cli"}},
      {"tmux", {"apt-get", "install", "-y", "tmux"}},
  };
}

Json default_config() {
  return Json{
      {"port", 4618},
      {"lang", "es"},
      {"maxConcurrentSessions", 4},
      {"maxConcurrentPerAccount", 2},
      {"budget", {{"dailyUsd", 5}, {"sessionUsd", 2}}},
      {"eventRetentionDays", 30},
      {"turnTimeoutSec", 600},
      {"sandbox", {{"enabled", true}}},
      {"allowedOrigins", Json::array()},
  };
}

namespace {

constexpr double k_max_usd = 1e6;

// A whole number in [lo, hi], whether JSON wrote it as integer or float ("5" is not one).
bool whole_in(const Json& v, int64_t lo, int64_t hi) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return d >= static_cast<double>(lo) && d <= static_cast<double>(hi) && d == static_cast<double>(static_cast<int64_t>(d));
}
bool usd(const Json& v) { return v.is_number() && v.get<double>() > 0 && v.get<double>() <= k_max_usd; }
bool string_list(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& x : v)
    if (!x.is_string()) return false;
  return true;
}
bool http_url(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}
Json as_int(const Json& v) { return Json(static_cast<int64_t>(v.get<double>())); }

struct WholeField {
  const char* name;
  int64_t lo, hi;
};
// The plain numeric settings and the ranges a person could mean.
constexpr WholeField k_whole_fields[] = {
    {"maxConcurrentSessions", 1, 64},
    {"maxConcurrentPerAccount", 1, 64},
    {"eventRetentionDays", 1, 3650},
    {"turnTimeoutSec", 1, 86400},
};

// Fields that only the configuration file sets.
constexpr const char* k_file_only[] = {"port",    "allowedOrigins", "centralUrl", "installers", "agents",
                                       "managed", "relay",          "plugins",    "githubBase", "catalog"};

bool is_file_only(const std::string& key) {
  for (const char* f : k_file_only)
    if (key == f) return true;
  return false;
}

using Refusal = ConfigChange::Refusal;
struct FieldError {
  std::string field;
  Refusal refusal = Refusal::Invalid;
};

std::optional<FieldError> merge_budget(const Json& value, Json& out) {
  if (!value.is_object()) return FieldError{"budget"};
  Json b = out.value("budget", Json::object());
  for (const auto& [k, v] : value.items()) {
    if (k == "dailyUsd" || k == "sessionUsd") {
      if (!usd(v)) return FieldError{"budget." + k};
      b[k] = v;
    } else if (k == "maxTurnsPerSession" || k == "maxTurnsPerDay") {
      if (v.is_null()) b.erase(k);
      else if (!whole_in(v, 1, 1000000)) return FieldError{"budget." + k};
      else b[k] = as_int(v);
    } else {
      return FieldError{"budget." + k, Refusal::Unknown};
    }
  }
  out["budget"] = b;
  return std::nullopt;
}

std::optional<FieldError> merge_sandbox(const Json& value, Json& out) {
  if (!value.is_object()) return FieldError{"sandbox"};
  Json s = out.value("sandbox", Json::object());
  for (const auto& [k, v] : value.items()) {
    if (k != "enabled") return FieldError{"sandbox." + k, Refusal::Unknown};
    if (!v.is_boolean()) return FieldError{"sandbox.enabled"};
    s["enabled"] = v;
  }
  out["sandbox"] = s;
  return std::nullopt;
}

std::optional<FieldError> merge_file_field(const std::string& key, const Json& value, Json& out) {
  if (key == "port") {
    if (!whole_in(value, 1, 65535)) return FieldError{key};
    out[key] = as_int(value);
  } else if (key == "allowedOrigins") {
    if (!string_list(value)) return FieldError{key};
    out[key] = value;
  } else if (key == "centralUrl") {
    if (value.is_null()) out.erase(key);
    else if (!http_url(value)) return FieldError{key};
    else out[key] = value;
  } else if (key == "plugins") {
    if (!value.is_object()) return FieldError{key};
    Json p = out.value("plugins", Json::object());
    if (value.contains("allowThirdParty")) {
      if (!value["allowThirdParty"].is_boolean()) return FieldError{"plugins.allowThirdParty"};
      p["allowThirdParty"] = value["allowThirdParty"];
    }
    out[key] = p;
  } else if (key == "githubBase" || key == "catalog") {
    // Where plugin sources are fetched from and which plugins count as reviewed.
    if (value.is_null()) out.erase(key);
    else if (key == "githubBase" ? !value.is_string() : !value.is_array()) return FieldError{key};
    else out[key] = value;
  } else {  // installers, agents, managed, relay: records; null removes them
    if (value.is_null()) {
      out.erase(key);
      return std::nullopt;
    }
    if (!value.is_object()) return FieldError{key};
    if (key == "agents") {
      if (std::string bad = check_agents_config(value); !bad.empty()) return FieldError{bad};
    }
    if (key == "installers") {
      for (const auto& [dep, argv] : value.items()) {
        if (!string_list(argv) || argv.empty()) return FieldError{"installers." + dep};
      }
    }
    out[key] = value;
  }
  return std::nullopt;
}

// Checks one top-level field and writes its merged value into `out`.
std::optional<FieldError> merge_field(const std::string& key, const Json& value, Json& out, ConfigSource source) {
  if (key == "lang") {
    if (!value.is_string() || (value != "es" && value != "en")) return FieldError{key};
    out[key] = value;
    return std::nullopt;
  }
  if (key == "budget") return merge_budget(value, out);
  if (key == "sandbox") return merge_sandbox(value, out);
  for (const auto& f : k_whole_fields) {
    if (key != f.name) continue;
    if (!whole_in(value, f.lo, f.hi)) return FieldError{key};
    out[key] = as_int(value);
    return std::nullopt;
  }
  if (is_file_only(key)) {
    if (source != ConfigSource::File) return FieldError{key, Refusal::FileOnly};
    return merge_file_field(key, value, out);
  }
  // A file written by a newer kernel may hold fields this one does not know: they stay there,
  // untouched. Through /config an unknown field is refused rather than stored unread.
  if (source == ConfigSource::File) {
    out[key] = value;
    return std::nullopt;
  }
  return FieldError{key, Refusal::Unknown};
}

}  // namespace

bool ConfigStore::load(std::string& error) {
  std::string text;
  if (read_file(m_path, text)) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) {
      std::fprintf(stderr, "k27-kernel: %s is not a JSON object; using the defaults\n", m_path.c_str());
    } else {
      for (const auto& [k, v] : parsed->items()) {
        if (auto bad = merge_field(k, v, m_doc, ConfigSource::File)) {
          std::fprintf(stderr, "k27-kernel: ignoring invalid config field %s\n", bad->field.c_str());
        }
      }
    }
  }
  std::string e;
  if (!write_file_atomic(m_path, m_doc.dump(2) + "\n", 0600, e)) {
    error = e;
    return false;
  }
  return true;
}

ConfigChange ConfigStore::apply(const Json& patch, ConfigSource source) {
  ConfigChange change;
  if (!patch.is_object()) {
    change.ok = false;
    change.error_field = "config";
    return change;
  }
  Json next = m_doc;
  for (const auto& [k, v] : patch.items()) {
    if (auto bad = merge_field(k, v, next, source)) {
      change.ok = false;
      change.error_field = bad->field;
      change.refusal = bad->refusal;
      return change;
    }
  }
  change.sandbox_changed = next.value("sandbox", Json::object()) != m_doc.value("sandbox", Json::object());
  m_doc = std::move(next);
  save();
  return change;
}

void ConfigStore::reset() {
  Json keep_port = m_doc["port"];
  Json keep_origins = m_doc.value("allowedOrigins", Json::array());
  Json keep_central = m_doc.value("centralUrl", Json());
  m_doc = default_config();
  m_doc["port"] = keep_port;
  m_doc["allowedOrigins"] = keep_origins;
  if (!keep_central.is_null()) m_doc["centralUrl"] = keep_central;
  save();
}

bool ConfigStore::save() {
  std::string error;
  if (!write_file_atomic(m_path, m_doc.dump(2) + "\n", 0600, error)) {
    std::fprintf(stderr, "k27-kernel: %s\n", error.c_str());
    return false;
  }
  return true;
}

uint16_t ConfigStore::port() const { return static_cast<uint16_t>(m_doc.value("port", 4618)); }
std::string ConfigStore::lang() const { return m_doc.value("lang", "es"); }
std::vector<std::string> ConfigStore::allowed_origins() const {
  std::vector<std::string> out;
  for (const auto& o : m_doc.value("allowedOrigins", Json::array())) out.push_back(o.get<std::string>());
  return out;
}
int64_t ConfigStore::max_concurrent_sessions() const { return m_doc.value("maxConcurrentSessions", 4); }
int64_t ConfigStore::max_concurrent_per_account() const { return m_doc.value("maxConcurrentPerAccount", 2); }
double ConfigStore::daily_cap() const { return m_doc["budget"].value("dailyUsd", 5.0); }
double ConfigStore::session_cap() const { return m_doc["budget"].value("sessionUsd", 2.0); }
std::optional<int64_t> ConfigStore::max_turns_per_session() const { return get_int(m_doc["budget"], "maxTurnsPerSession"); }
std::optional<int64_t> ConfigStore::max_turns_per_day() const { return get_int(m_doc["budget"], "maxTurnsPerDay"); }
int64_t ConfigStore::retention_days() const { return m_doc.value("eventRetentionDays", 30); }
int64_t ConfigStore::turn_timeout_sec() const { return m_doc.value("turnTimeoutSec", 600); }
std::string ConfigStore::central_url() const { return m_doc.value("centralUrl", ""); }
bool ConfigStore::sandbox_enabled() const { return m_doc.value("sandbox", Json::object()).value("enabled", true); }
Json ConfigStore::installer_for(const std::string& dep) const {
  if (m_doc.contains("installers") && m_doc["installers"].contains(dep)) return m_doc["installers"][dep];
  auto d = default_installers();
  return d.contains(dep) ? d[dep] : Json();
}

}  // namespace k27
