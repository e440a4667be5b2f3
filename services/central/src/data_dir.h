// The central's data folder ($HOME/.k27-central unless --data says otherwise): the database, the
// secrets file and the lock that keeps one central per folder. Everything in it is private to
// the user running the service.
#pragma once

#include <optional>
#include <string>

namespace k27 {

class DataDir {
 public:
  // $HOME/.k27-central; nothing without HOME.
  static std::optional<std::string> default_root();

  explicit DataDir(std::string root) : m_root(std::move(root)) {}
  ~DataDir();
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  // Creates the folder (mode 0700) and takes its lock; false with a message on failure.
  bool open(std::string& error);
  // Reads secrets.json, creating it (mode 0600) with a fresh token-hashing key when missing.
  bool load_secrets(std::string& error);

  const std::string& root() const { return m_root; }
  std::string db_path() const { return m_root + "/central.db"; }
  std::string secrets_path() const { return m_root + "/secrets.json"; }
  // The key that turns session and enrolment tokens into the hashes the database keeps.
  const std::string& token_key() const { return m_token_key; }

 private:
  std::string m_root;
  std::string m_token_key;
  int m_lock_fd = -1;
};

}  // namespace k27
