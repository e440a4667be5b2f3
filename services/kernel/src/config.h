// The kernel config document behind /config: defaults, validation of changes, the file on disk.
// Besides the documented fields it keeps `allowedOrigins` (extra CORS origins, for tests that
// serve the web UI from a local port) and `installers` (the command run for each dependency;
// changed only in the file or through the test-control API, never through /config).
#pragma once

#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

Json default_config();
Json default_installers();

struct ConfigChange {
  bool ok = true;
  std::string error_field;  // the first invalid field, dotted
  bool sandbox_changed = false;
};

class ConfigStore {
 public:
  explicit ConfigStore(std::string path) : m_path(std::move(path)) {}

  // Reads the file over the defaults; invalid fields in the file are reported and ignored.
  bool load(std::string& error);
  const Json& doc() const { return m_doc; }

  // Merges the fields of `patch` after checking every one; nothing changes unless all are valid.
  // `trusted` (test control) may also set `installers`, `managed` and `relay`.
  ConfigChange apply(const Json& patch, bool trusted);
  // Back to the defaults, keeping the port and the extra origins this run was started with.
  void reset();

  uint16_t port() const;
  std::string lang() const;
  std::vector<std::string> allowed_origins() const;
  int64_t max_concurrent_sessions() const;
  int64_t max_concurrent_per_account() const;
  double daily_cap() const;
  double session_cap() const;
  std::optional<int64_t> max_turns_per_session() const;
  std::optional<int64_t> max_turns_per_day() const;
  int64_t retention_days() const;
  int64_t turn_timeout_sec() const;
  bool sandbox_enabled() const;
  Json installer_for(const std::string& dep) const;

 private:
  bool save();
  std::string m_path;
  Json m_doc = default_config();
};

}  // namespace k27
