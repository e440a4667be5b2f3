// The agent's reads and writes of files through the kernel: confined to the session's folders;
// reading elsewhere only when the policy opens reading (or trusts fully), writing elsewhere only
// with full trust; the policy's fixed red line never.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

struct FsGate {
  static constexpr size_t k_max_read_bytes = 8 * 1024 * 1024;

  std::vector<std::string> folders;
  bool open_read = false;
  bool full_trust = false;
  std::function<bool(const std::string& path)> forbidden;

  // Empty when the access is allowed; otherwise why not.
  std::string check(const std::string& path, bool write) const;
  // The fs/read_text_file and fs/write_text_file requests: a result, or an error message.
  std::optional<Json> read(const Json& params, std::string& error) const;
  std::optional<Json> write(const Json& params, std::string& error) const;
};

}  // namespace k27
