// The updater's two steps without the shell: find this system's newer release in the feed, and
// fetch, verify and hand over its package. Blocking: the shell runs them on a worker thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "update/release.h"

namespace k27::update {

struct UpdaterSettings {
  std::string endpoint;     // the feed's URL
  std::string public_key;   // minisign public key (see parse_public_key)
  std::string current;      // the running version
  std::string os = "linux";
  std::string arch;         // as uname names it: x86_64, aarch64, …
  std::string package_kind; // "deb" when this installation is a Debian package
  std::string download_dir; // where a verified package is kept
  std::string dryrun_file;  // not empty: the verified package's path is written here instead of installing
};

// A whole GET over HTTP(S) on the calling thread; the body, or the reason.
std::expected<std::string, std::string> fetch(const std::string& url, unsigned timeout_s, size_t max_bytes);

// This system's entry of a release newer than the running one; nothing when there is none.
std::expected<std::optional<Release>, std::string> find_update(const UpdaterSettings& settings);

// Downloads the release, accepts it only as verified, keeps it in the download folder and installs
// it (or records it, in a dry run); the package's path.
std::expected<std::string, std::string> install_update(const UpdaterSettings& settings, const Release& release);

}  // namespace k27::update
