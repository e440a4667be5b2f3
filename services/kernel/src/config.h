// The kernel config document behind /config: defaults, validation of changes, the file on disk.
// Two doors lead in. The file (and the test-control API, which stands in for it) may set every
// field. `PUT /config` may set only what the application itself changes (language, caps,
// sandbox, concurrency and retention), each checked for type and range: the relay carries that
// door to browsers, so a field that moves the port, widens CORS, points the kernel at another
// central service or names commands to run (`port`, `allowedOrigins`, `centralUrl`,
// `installers`, `agents`, `managed`, `relay`, `plugins`) stays with the file.
#pragma once

#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

Json default_config();
Json default_installers();

// Who writes a change: the configuration file (or test control), or the application through
// `PUT /config`.
enum class ConfigSource { File, Application };

struct ConfigChange {
  bool ok = true;
  std::string error_field;  // the first invalid field, dotted
  // Why it was refused: the field is unknown, or only the file may set it; otherwise invalid.
  enum class Refusal { Invalid, Unknown, FileOnly } refusal = Refusal::Invalid;
  bool sandbox_changed = false;
};

class ConfigStore {
 public:
  explicit ConfigStore(std::string path) : m_path(std::move(path)) {}

  // Reads the file over the defaults; invalid fields in the file are reported and ignored.
  bool load(std::string& error);
  const Json& doc() const { return m_doc; }

  // Merges the fields of `patch` after checking every one; nothing changes unless all are valid.
  ConfigChange apply(const Json& patch, ConfigSource source);
  // Back to the defaults, keeping the port, the extra origins and the central's URL this run was
  // started with.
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
  // The central service's base URL from the file; empty when none is set.
  std::string central_url() const;
  Json installer_for(const std::string& dep) const;

 private:
  bool save();
  std::string m_path;
  Json m_doc = default_config();
};

}  // namespace k27
