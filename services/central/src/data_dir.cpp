#include "data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "k27/json_util.h"

namespace k27 {

namespace {

constexpr const char* k_token_key_field = "token-hash-key";

// Through a temporary file and a rename, created with the final mode, so the secrets are never
// readable by others and a crash never leaves half a file.
bool write_private_file(const std::string& path, const std::string& content, std::string& error) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DataDir::default_root() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home) + "/.k27-central";
}

DataDir::~DataDir() {
  if (m_lock_fd >= 0) ::close(m_lock_fd);
}

bool DataDir::open(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(m_root, ec);
  if (ec || !std::filesystem::is_directory(m_root)) {
    error = "cannot create the data folder " + m_root + (ec ? ": " + ec.message() : "");
    return false;
  }
  ::chmod(m_root.c_str(), 0700);
  std::string lock_path = m_root + "/central.lock";
  m_lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock_fd < 0) {
    error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
    error = "another k27-central is already running with the data folder " + m_root;
    return false;
  }
  return true;
}

bool DataDir::load_secrets(std::string& error) {
  const std::string path = secrets_path();
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed || !parsed->is_object()) {
      // Starting over would silently sign every user out and void every token: refuse instead.
      error = path + " is not a JSON object; fix or remove it";
      return false;
    }
    auto key = get_string(*parsed, k_token_key_field);
    if (!key || key->size() != 64 || key->find_first_not_of("0123456789abcdef") != std::string::npos) {
      error = path + " has no valid \"" + k_token_key_field + "\"";
      return false;
    }
    m_token_key = *key;
    ::chmod(path.c_str(), 0600);
    return true;
  }
  // A new key would void every stored session, token and machine credential without a word.
  if (std::filesystem::exists(db_path())) {
    error = path + " is missing but " + db_path() + " exists; restore the secrets file from a backup";
    return false;
  }
  m_token_key = random_hex(32);
  return write_private_file(path, dump_json(Json{{k_token_key_field, m_token_key}}) + "\n", error);
}

}  // namespace k27
