// The update feed as the updater reads it: this platform's entry of a newer release, and whether a
// downloaded file is that release (signed by our key, and signed as that very version).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"

namespace k27::update {

struct Release {
  std::string version;
  std::string url;
  std::string signature;
  std::string notes;
  std::string pub_date;
};

// True when `candidate` is newer: the first three dotted parts compared as numbers; a part that
// is not a number is never greater, a missing one is 0.
bool is_newer(std::string_view candidate, std::string_view current);

// Feed entry names for this build, most specific first ("linux-x86_64-deb", then "linux-x86_64").
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view package_kind);

// The feed's release for the first of `keys` it lists, when its version is newer than `current`;
// nothing when it is not; the reason when the feed cannot be read or lists no entry for us.
std::expected<std::optional<Release>, std::string> newer_release(std::string_view feed_json, std::span<const std::string> keys,
                                                                 std::string_view current);

// Accepts a downloaded file only when its signature verifies against `key` and the signed trusted
// comment carries `version:<v>` equal to the release's version and newer than `current`: an older
// signed file served again (a replay or a downgrade) is refused like a forged one.
std::expected<void, std::string> accept_download(const PublicKey& key, const Release& release, std::string_view current,
                                                 std::span<const uint8_t> data);

}  // namespace k27::update
