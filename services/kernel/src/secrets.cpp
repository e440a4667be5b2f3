/*
 * Holds the secrets as one JSON object in memory and rewrites the whole file on each change.
 * load() has to run first: it fills m_token, which clear_all_but_token() later writes back.
 * Changes are made in memory before the save, so a false from a failed write leaves the new state
 * in memory.
 */
#include "secrets.h"

#include <sys/stat.h>

#include <cstdio>

#include "home.h"
#include "k27/security.h"

namespace k27 {

namespace {
constexpr const char* k_token_key = "k27-server-token";
}

bool Secrets::load(std::string& error) {
  std::string text;
  bool dirty = false;
  if (read_file(m_path, text)) {
    auto parsed = parse_json(text);
    if (parsed && parsed->is_object()) {
      m_data = *parsed;
    } else {
      std::fprintf(stderr, "k27-kernel: secrets file is not a JSON object; starting a new one\n");
      dirty = true;
    }
  } else {
    dirty = true;
  }
  auto token = get_string(m_data, k_token_key);
  // A token of 31 characters is replaced like a missing one; 32 is enough to keep it.
  if (!token || token->size() < 32) {
    m_data[k_token_key] = generate_token();
    dirty = true;
  }
  m_token = m_data[k_token_key].get<std::string>();
  if (dirty) {
    if (!write_file_atomic(m_path, dump_json(m_data) + "\n", 0600, error)) return false;
  } else {
    // Without a rewrite nothing else would narrow the mode of an existing file.
    chmod(m_path.c_str(), 0600);
  }
  return true;
}

std::optional<Json> Secrets::get(const std::string& key) const {
  auto it = m_data.find(key);
  // The server token is reported as absent, as set() and erase() refuse it; server_token() is the
  // way to read it.
  if (it == m_data.end() || key == k_token_key) return std::nullopt;
  return *it;
}

bool Secrets::set(const std::string& key, Json value) {
  if (key == k_token_key) return false;
  m_data[key] = std::move(value);
  return save();
}

bool Secrets::erase(const std::string& key) {
  if (key == k_token_key) return false;
  m_data.erase(key);
  return save();
}

bool Secrets::clear_all_but_token() {
  m_data = Json{{k_token_key, m_token}};
  return save();
}

bool Secrets::save() {
  std::string error;
  if (!write_file_atomic(m_path, dump_json(m_data) + "\n", 0600, error)) {
    std::fprintf(stderr, "k27-kernel: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace k27
