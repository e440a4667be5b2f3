// Where a plugin comes from, checked before anything touches the disk or the network: a folder
// on this computer, or a git repository (GitHub, or a marketplace's repository) fetched into a
// private working folder. Git always runs from an argument list, never through a shell; names,
// refs and subfolders are validated so that none can become an option, a path outside the
// checkout or another repository.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "outcome.h"

namespace k27 {

struct PluginSource {
  std::string kind;  // "github", "marketplace" or "local"
  std::string repo;  // owner/name
  std::string ref;
  std::string sha;
  std::string subdir;
  std::string path;  // for "local"
};

// Reads and validates a source object; the failure names the bad field.
std::optional<Failure> parse_source(const Json& value, PluginSource& out);
Json source_json(const PluginSource& source);
bool same_source(const PluginSource& a, const PluginSource& b);
// A stable text for one source (the key of its last review).
std::string source_key(const PluginSource& source);

bool valid_repo(const std::string& repo);  // owner/name from a safe character set, never . or ..
bool valid_ref(const std::string& ref);
bool valid_subdir(const std::string& subdir);

struct FetchResult {
  std::optional<Failure> failure;
  std::filesystem::path folder;  // the plugin's folder (inside the checkout for git sources)
  std::string sha;               // the commit fetched, for git sources
};

// Fetches a git repository at `ref` (or its default branch) into `checkout`, which must not
// exist yet. `base` is where owner/name repositories live ("https://github.com" by default).
FetchResult fetch_repository(const std::string& base, const std::string& repo, const std::string& ref,
                             const std::string& sha, const std::filesystem::path& checkout);

// Resolves a source to a folder to review: local folders in place, git sources fetched into
// `work` (a fresh folder under the kernel's home). Runs blocking processes: call off the main loop.
FetchResult fetch_source(const PluginSource& source, const std::string& base, const std::filesystem::path& work);

// `subdir` under `root`, only when every step is a real folder (no symlink, no ..).
std::optional<std::filesystem::path> confined_subdir(const std::filesystem::path& root, const std::string& subdir);

}  // namespace k27
