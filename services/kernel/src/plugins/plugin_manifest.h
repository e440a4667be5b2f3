// What a plugin folder and a marketplace repository say about themselves, in the agent's plugin
// format: `.claude-plugin/plugin.json` (name, description, version, author), skills as
// `skills/<name>/SKILL.md` with a front matter, and a marketplace's `.claude-plugin/marketplace.json`.
// Files are opened without following symlinks and read only up to a small size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"
#include "plugins/plugin_source.h"

namespace k27 {

struct SkillInfo {
  std::string name;
  std::string description;
};

struct PluginManifest {
  std::string id;
  std::string label;
  std::string blurb;
  std::string version;
  std::string author;
  std::vector<SkillInfo> skills;
};

// A plugin id: lower-case letters, digits, '.', '_' and '-', starting with a letter or digit.
bool valid_plugin_id(const std::string& id);
// Turns a repository or folder name into a plugin id ("" when nothing usable is left).
std::string plugin_id_from(const std::string& name);

// Fails ("plugin_manifest_invalid") on a malformed manifest or an unusable name.
std::optional<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder, const std::string& fallback_id,
                                                   std::string& error);

struct MarketplaceIndex {
  std::string name;
  std::string owner;
  std::string description;
  Json entries = Json::array();  // marketplace entries without `marketplaceId`
};

// `repo`/`ref` are the marketplace's own repository: entries that point inside it become
// `marketplace` sources with their folder as `subdir`. Entries whose source cannot be installed
// here are left out.
std::optional<MarketplaceIndex> read_marketplace_index(const std::filesystem::path& checkout, const std::string& repo,
                                                       const std::string& ref, std::string& error);

// Reads a small file without following a symlink.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace k27
