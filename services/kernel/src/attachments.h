// Files handed to turns. Uploads and imports are copied into the kernel's own attachments folder
// under a generated name (the user's name is only a display name), so no request can choose
// where a file lands.
#pragma once

#include <string>

#include "outcome.h"

namespace k27 {

class AttachmentStore {
 public:
  static constexpr size_t k_max_bytes = 50u << 20;

  explicit AttachmentStore(std::string dir) : m_dir(std::move(dir)) {}

  Outcome upload(const std::string& name, const std::string& content_type, const std::string& bytes);
  Outcome import(const Json& body);

 private:
  Outcome store(const std::string& name, const std::string& mime, const char* data, size_t size);
  std::string m_dir;
};

// The display name: the last path component, without control characters, at most 200 bytes.
std::string display_name(const std::string& name);

}  // namespace k27
