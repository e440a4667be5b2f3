// secrets.json: the server token under "k27-server-token", API keys of accounts and the values
// of tool connections. Values are only ever read back to hand them to an agent's environment;
// no answer, event or log carries them.
#pragma once

#include <optional>
#include <string>

#include "k27/json_util.h"

namespace k27 {

class Secrets {
 public:
  explicit Secrets(std::string path) : m_path(std::move(path)) {}

  // Reads the file, creating it with a fresh server token when missing or unreadable as JSON.
  bool load(std::string& error);
  const std::string& server_token() const { return m_token; }

  std::optional<Json> get(const std::string& key) const;
  bool set(const std::string& key, Json value);
  bool erase(const std::string& key);
  // Drops everything except the server token (test reset).
  bool clear_all_but_token();

 private:
  bool save();

  std::string m_path;
  std::string m_token;
  Json m_data = Json::object();
};

}  // namespace k27
