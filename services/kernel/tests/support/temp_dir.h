// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <string>

namespace k27::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

bool write_text(const std::string& path, const std::string& text, int mode = 0644);
std::string read_text(const std::string& path);

}  // namespace k27::test
