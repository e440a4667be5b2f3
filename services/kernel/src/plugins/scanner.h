// The content review of a plugin before it is installed: every file of a folder is read once,
// without running or following anything, to hash the content and to look for known red flags.
// Findings are `high` or `med`; the blocking ones (hidden or disguised text inside instructions
// the agent obeys) forbid installation outright. The hash (`scanHash`) binds an acceptance of the
// findings to exactly this content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

struct ScanFinding {
  std::string severity;  // "high" or "med"
  std::string kind;      // "estructural" or "semantico"
  bool blocking = false;
  std::string label;
  std::string file;      // relative to the scanned folder
  std::string detail;
  std::optional<std::string> contexto;  // the offending line, as it is (invisible characters included)
};

struct ScanResult {
  bool ok = true;
  std::string error_code;  // when !ok: "plugin_too_large" or "scan_failed"
  std::string error_detail;
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t high = 0;
  int64_t med = 0;
  int64_t bloqueante = 0;
  std::vector<ScanFinding> findings;  // at most k_max_listed_findings; the counts cover all
  std::string hash;                   // hex of the content hash
};

struct ScanOptions {
  std::string lang = "es";
  // When set, every regular file read is also written here (same relative path), so an install
  // copies exactly the bytes that were reviewed. Symlinks and special files are never copied.
  std::optional<std::filesystem::path> copy_to;
  // Off when only the hash is wanted (checking an installed plugin).
  bool look_for_findings = true;
};

constexpr int64_t k_max_scan_files = 20000;
constexpr int64_t k_max_scan_bytes = int64_t{512} << 20;
constexpr size_t k_max_listed_findings = 200;

ScanResult scan_folder(const std::filesystem::path& root, const ScanOptions& options = {});
Json scan_report_json(const ScanResult& result);

// The hash of a folder's content as the review computes it, without looking for findings
// (used to tell whether an installed plugin still matches what was installed).
std::optional<std::string> content_hash(const std::filesystem::path& root);

}  // namespace k27
