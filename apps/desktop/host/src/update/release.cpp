/*
 * Decides whether a feed offers an update for this system and whether the downloaded bytes may
 * stand as that update. The feed's version is compared with the running one before its platform
 * entries are read, and the first matching entry supplies the address and signature. The feed's
 * word is not enough: after the download, the version is taken again from the signed comment and
 * must agree with the feed's.
 */
#include "update/release.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace k27::update {

namespace {

constexpr int k_parts_compared = 3;

// As the web UI reads a version part: digits are a number, nothing is 0, anything else is not a number.
double part_value(std::string_view part) {
  if (part.empty()) return 0;
  double v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::numeric_limits<double>::quiet_NaN();
    v = v * 10 + (c - '0');
  }
  return v;
}

// There is at least one part even for empty text, and "1..2" gives 1, 0, 2.
std::vector<double> parts_of(std::string_view version) {
  std::vector<double> parts;
  size_t at = 0;
  while (true) {
    size_t dot = version.find('.', at);
    parts.push_back(part_value(version.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at)));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

std::string text_of(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The first differing part decides, as numbers: 1.10.0 is newer than 1.9.5. Missing parts count as
// 0, so 1.2 equals 1.2.0, and a fourth part is ignored. With "1.3.0-beta" the third part is not a
// number, so it is not newer than 1.3.0, yet it is newer than 1.2.9 because the second part
// settles it.
bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parts_of(candidate);
  auto b = parts_of(current);
  for (int i = 0; i < k_parts_compared; ++i) {
    double x = i < static_cast<int>(a.size()) ? a[i] : 0;
    double y = i < static_cast<int>(b.size()) ? b[i] : 0;
    if (x == y) continue;
    return x > y;  // false whenever either side is not a number
  }
  return false;
}

// The most specific key comes first, since the lookup takes the first match: "linux", "x86_64" and
// "deb" give "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view package_kind) {
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (!package_kind.empty()) keys.push_back(base + "-" + std::string(package_kind));
  keys.push_back(base);
  return keys;
}

std::expected<std::optional<Release>, std::string> newer_release(std::string_view feed_json, std::span<const std::string> keys,
                                                                 std::string_view current) {
  auto feed = nlohmann::json::parse(feed_json, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return std::unexpected("the update feed is not JSON");
  Release release;
  release.version = text_of(feed, "version");
  if (release.version.empty()) return std::unexpected("the update feed names no version");
  // An empty optional means up to date, not failure, and it is returned even when the feed's
  // platform list is missing or broken.
  if (!is_newer(release.version, current)) return std::optional<Release>();
  release.notes = text_of(feed, "notes");
  release.pub_date = text_of(feed, "pub_date");
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return std::unexpected("the update feed lists no platforms");
  for (const auto& key : keys) {
    auto entry = platforms->find(key);
    if (entry == platforms->end() || !entry->is_object()) continue;
    release.url = text_of(*entry, "url");
    release.signature = text_of(*entry, "signature");
    // An incomplete entry ends the search with an error; a more general key is not tried in its
    // place.
    if (release.url.empty() || release.signature.empty()) return std::unexpected("the update feed's entry for " + key + " is incomplete");
    return std::optional<Release>(release);
  }
  return std::unexpected("the update feed has no release for this system");
}

std::expected<void, std::string> accept_download(const PublicKey& key, const Release& release, std::string_view current,
                                                 std::span<const uint8_t> data) {
  auto signature = parse_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  // This must come before the comment is read, because until then its version is unproven text.
  if (auto ok = verify(key, *signature, data); !ok) return ok;
  auto version = comment_field(signature->trusted_comment, "version");
  if (!version) return std::unexpected("the update's signature does not name its version");
  // An exact text match, stricter than the numeric comparison: a signed "1.2" does not pass for a
  // feed's "1.2.0".
  if (*version != release.version)
    return std::unexpected("the update's signature is for version " + *version + ", not " + release.version);
  if (!is_newer(*version, current)) return std::unexpected("version " + *version + " is not newer than " + std::string(current));
  return {};
}

}  // namespace k27::update
