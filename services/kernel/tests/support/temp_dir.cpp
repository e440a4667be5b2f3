/*
 * Creates a uniquely named folder and removes it again, and reads and writes whole files, where
 * read_text gives an empty string for a file it cannot open.
 */
#include "temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace k27::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/k27-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer. On failure the path
  // is empty, which the destructor checks before removing.
  char* made = mkdtemp(tmpl.data());
  m_path = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

bool write_text(const std::string& path, const std::string& text, int mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  out.close();
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace k27::test
