#include "config.h"

#include <cstdio>

#include "home.h"

namespace k27 {

Json default_installers() {
  // The official npm packages of the engines; tmux comes from the system's package manager.
  return Json{
      {"claude", {"npm", "install", "-g", "@anthropic-ai/claude-code"}},
      {"codex", {"npm", "install", "-g", "@openai/codex"}},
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

bool positive_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() > 0 && v.get<uint64_t>() < (1ull << 53);
  if (v.is_number_integer()) return v.get<int64_t>() > 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return d > 0 && d == static_cast<double>(static_cast<int64_t>(d)) && d < 9e15;
  }
  return false;
}
bool positive_number(const Json& v) { return v.is_number() && v.get<double>() > 0 && v.get<double>() < 1e12; }
bool string_list(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& x : v)
    if (!x.is_string()) return false;
  return true;
}
Json as_int(const Json& v) { return Json(static_cast<int64_t>(v.get<double>())); }

// Checks one top-level field and writes its merged value into `out`; returns the invalid
// (dotted) field name, or empty.
std::string merge_field(const std::string& key, const Json& value, Json& out, bool trusted) {
  if (key == "port") {
    if (!positive_int(value) || value.get<double>() > 65535) return key;
    out[key] = as_int(value);
  } else if (key == "lang") {
    if (!value.is_string() || (value != "es" && value != "en")) return key;
    out[key] = value;
  } else if (key == "maxConcurrentSessions" || key == "maxConcurrentPerAccount" ||
             key == "eventRetentionDays" || key == "turnTimeoutSec") {
    if (!positive_int(value)) return key;
    out[key] = as_int(value);
  } else if (key == "budget") {
    if (!value.is_object()) return key;
    Json b = out.value("budget", Json::object());
    for (const auto& [k, v] : value.items()) {
      if (k == "dailyUsd" || k == "sessionUsd") {
        if (!positive_number(v)) return "budget." + k;
        b[k] = v;
      } else if (k == "maxTurnsPerSession" || k == "maxTurnsPerDay") {
        if (v.is_null()) b.erase(k);
        else if (!positive_int(v)) return "budget." + k;
        else b[k] = as_int(v);
      }
    }
    out[key] = b;
  } else if (key == "sandbox") {
    if (!value.is_object()) return key;
    Json s = out.value("sandbox", Json::object());
    if (value.contains("enabled")) {
      if (!value["enabled"].is_boolean()) return "sandbox.enabled";
      s["enabled"] = value["enabled"];
    }
    out[key] = s;
  } else if (key == "allowedOrigins") {
    if (!string_list(value)) return key;
    out[key] = value;
  } else if (key == "plugins") {
    if (!value.is_object()) return key;
    Json p = out.value("plugins", Json::object());
    if (value.contains("allowThirdParty")) {
      if (!value["allowThirdParty"].is_boolean()) return "plugins.allowThirdParty";
      p["allowThirdParty"] = value["allowThirdParty"];
    }
    out[key] = p;
  } else if (key == "githubBase" || key == "catalog") {
    // Where plugin sources are fetched from and which plugins count as reviewed: the file's and
    // the test control's to set, never the web page's.
    if (!trusted) return key;
    if (value.is_null()) out.erase(key);
    else if (key == "githubBase" ? !value.is_string() : !value.is_array()) return key;
    else out[key] = value;
  } else if (key == "installers" || key == "managed" || key == "relay") {
    // Commands to run and company enrolment are not the web page's to change.
    if (!trusted) return key;
    if (value.is_null()) {
      out.erase(key);
      return {};
    }
    if (!value.is_object()) return key;
    if (key == "installers") {
      for (const auto& [dep, argv] : value.items()) {
        if (!string_list(argv) || argv.empty()) return "installers." + dep;
      }
    }
    out[key] = value;
  }
  // Unknown fields are ignored so that a newer client does not break on an older kernel.
  return {};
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
        std::string bad = merge_field(k, v, m_doc, /*trusted=*/true);
        if (!bad.empty()) std::fprintf(stderr, "k27-kernel: ignoring invalid config field %s\n", bad.c_str());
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

ConfigChange ConfigStore::apply(const Json& patch, bool trusted) {
  ConfigChange change;
  if (!patch.is_object()) {
    change.ok = false;
    change.error_field = "config";
    return change;
  }
  Json next = m_doc;
  for (const auto& [k, v] : patch.items()) {
    std::string bad = merge_field(k, v, next, trusted);
    if (!bad.empty()) {
      change.ok = false;
      change.error_field = bad;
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
  m_doc = default_config();
  m_doc["port"] = keep_port;
  m_doc["allowedOrigins"] = keep_origins;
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
bool ConfigStore::sandbox_enabled() const { return m_doc.value("sandbox", Json::object()).value("enabled", true); }
Json ConfigStore::installer_for(const std::string& dep) const {
  if (m_doc.contains("installers") && m_doc["installers"].contains(dep)) return m_doc["installers"][dep];
  auto d = default_installers();
  return d.contains(dep) ? d[dep] : Json();
}

}  // namespace k27
