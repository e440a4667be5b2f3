// The kernel's home folder ($HOME/.k27, /tmp/.k27 without HOME): its files and the lock that
// keeps one kernel per home.
#pragma once

#include <string>

namespace k27 {

class KernelHome {
 public:
  static std::string default_root();

  explicit KernelHome(std::string root) : m_root(std::move(root)) {}
  ~KernelHome();
  KernelHome(const KernelHome&) = delete;
  KernelHome& operator=(const KernelHome&) = delete;

  // Creates the folder tree (private to the user); false with a message on failure.
  bool ensure(std::string& error);
  // Takes the home's lock; false when another kernel holds it.
  bool lock(std::string& error);

  const std::string& root() const { return m_root; }
  std::string path(const char* name) const { return m_root + "/" + name; }
  std::string secrets_path() const { return path("secrets.json"); }
  std::string config_path() const { return path("config.json"); }
  std::string policy_path() const { return path("policy.json"); }
  std::string db_path() const { return path("kernel.db"); }
  std::string attachments_dir() const { return path("attachments"); }
  std::string profiles_dir() const { return path("profiles"); }

 private:
  std::string m_root;
  int m_lock_fd = -1;
};

// Writes through a temporary file and a rename, with the given mode, so a crash never leaves a
// half-written file and secrets are never readable by others, not even briefly.
bool write_file_atomic(const std::string& path, const std::string& content, int mode, std::string& error);
bool read_file(const std::string& path, std::string& out);

}  // namespace k27
