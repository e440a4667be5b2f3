/*
 * Reads plugin folders and marketplace checkouts from disk and turns their JSON and skill files
 * into checked, size-limited values. Files go through read_small_file, and text fields through
 * text_of, which yields an empty string for anything missing or of the wrong type. A bad plugin
 * manifest fails the whole read with a short error word, while a bad marketplace entry is dropped
 * and the rest kept. Marketplace sources are rewritten into the form parse_source takes, so later
 * steps need not know the index format.
 */
#include "plugins/plugin_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

namespace fs = std::filesystem;

namespace k27 {

namespace {

// Also limits each SKILL.md; a larger file counts as unreadable, it is not cut short.
constexpr size_t k_max_manifest_bytes = 256 * 1024;
constexpr size_t k_max_text_field = 500;
constexpr size_t k_max_skills = 200;
constexpr size_t k_max_entries = 1000;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Counts bytes, not characters, so accented text reaches the limit sooner.
std::string clip(std::string s) {
  if (s.size() > k_max_text_field) s.resize(k_max_text_field);
  return s;
}

// The type check on j lets callers pass a nested value, such as "metadata" or "owner", without
// checking it first.
std::string text_of(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return clip(trim(j[key].get<std::string>()));
}

// `author` is a name or an object with a name.
std::string author_of(const Json& j) {
  if (!j.is_object() || !j.contains("author")) return {};
  if (j["author"].is_string()) return clip(trim(j["author"].get<std::string>()));
  return text_of(j["author"], "name");
}

// Removes one pair of matching quotes. The size check keeps a lone quote, which is both front and
// back, from being treated as a pair.
std::string unquote(std::string v) {
  v = trim(v);
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

// `name:` and `description:` of a "---" front matter (single-line values).
SkillInfo read_skill(const fs::path& file, const std::string& fallback_name) {
  // An unreadable file or one without front matter still yields a skill, under its fallback name
  // and with no description.
  SkillInfo skill{fallback_name, ""};
  auto text = read_small_file(file, k_max_manifest_bytes);
  if (!text || text->rfind("---", 0) != 0) return skill;
  size_t pos = text->find('\n');
  // pos sits on the newline before the line to read, so the first round skips the opening "---". A
  // front matter that is never closed is read to the end of the file.
  while (pos != std::string::npos && pos + 1 < text->size()) {
    const size_t end = text->find('\n', pos + 1);
    std::string line = text->substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line) == "---") break;
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string key = trim(line.substr(0, colon));
      // Splits at the first colon only: "description: Use when: asked" keeps "Use when: asked".
      const std::string value = clip(unquote(line.substr(colon + 1)));
      // An empty name keeps the fallback, but an empty description is accepted. If a key repeats,
      // the later line wins.
      if (key == "name" && !value.empty()) skill.name = value;
      if (key == "description") skill.description = value;
    }
    pos = end;
  }
  return skill;
}

// lstat does not follow links, so a symbolic link to a directory is refused and the scan stays
// within the folder.
bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> sorted_subdirs(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name[0] == '.') continue;
    if (is_real_dir(dir / name)) names.push_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting keeps the skill list stable and decides which skills
  // remain when the limit is reached.
  std::sort(names.begin(), names.end());
  return names;
}

// A string names a folder in the marketplace's own repository; an object names another repository.
// Returns nothing when the source cannot be used, and the caller then skips that entry.
std::optional<Json> entry_source(const Json& src, const std::string& repo, const std::string& ref,
                                 const std::string& plugin_root) {
  if (src.is_string()) {
    std::string rel = trim(src.get<std::string>());
    // Must be noted before the prefix is stripped. With a plugin root of "plugins", "video"
    // becomes "plugins/video", but "./video" stays "video".
    const bool explicit_rel = rel.rfind("./", 0) == 0;
    while (rel.rfind("./", 0) == 0) rel = rel.substr(2);
    if (!explicit_rel && !plugin_root.empty()) rel = plugin_root + "/" + rel;
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    Json j = {{"kind", "marketplace"}, {"repo", repo}};
    if (!ref.empty()) j["ref"] = ref;
    // An empty path, as from "./", means the root of the repository and leaves "subdir" out.
    if (!rel.empty()) {
      if (!valid_subdir(rel)) return std::nullopt;
      j["subdir"] = rel;
    }
    return j;
  }
  if (!src.is_object()) return std::nullopt;
  const std::string kind = text_of(src, "source");
  std::string other = text_of(src, "repo");
  if (kind == "url") {
    // Only repositories that resolve like GitHub projects can be fetched through the base.
    static const std::regex gh("^https://github\\.com/([^/]+/[^/]+?)(\\.git)?/?$", std::regex::icase);
    std::smatch m;
    const std::string url = text_of(src, "url");
    if (!std::regex_match(url, m, gh)) return std::nullopt;
    other = m[1];
  } else if (kind != "github") {
    return std::nullopt;
  }
  if (!valid_repo(other)) return std::nullopt;
  Json j = {{"kind", "github"}, {"repo", other}};
  const std::string r = text_of(src, "ref");
  const std::string sha = text_of(src, "sha");
  const std::string sub = text_of(src, "path");
  if (!r.empty()) {
    if (!valid_ref(r)) return std::nullopt;
    j["ref"] = r;
  }
  if (!sha.empty()) j["sha"] = sha;
  if (!sub.empty()) {
    if (!valid_subdir(sub)) return std::nullopt;
    j["subdir"] = sub;
  }
  // The parsed result is thrown away; only the verdict counts, and a true return means the source
  // was refused. This is the one check here that sees "sha".
  PluginSource check;
  if (parse_source(j, check)) return std::nullopt;
  return j;
}

}  // namespace

std::optional<std::string> read_small_file(const fs::path& path, size_t max_bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, though not in the folders
  // above it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checks the open descriptor, not the path, so the file measured is the one that is read even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max_bytes) {
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read may return less than asked, hence the loop. It stops at the end of the file or on an
    // error, and the resize below drops the bytes that were not filled.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    out = std::move(text);
  }
  ::close(fd);
  return out;
}

bool valid_plugin_id(const std::string& id) {
  static const std::regex shape("^[a-z0-9][a-z0-9._-]{0,63}$");
  return std::regex_match(id, shape);
}

// Works byte by byte, so "_My Plugin" becomes "my-plugin" and "Diseño" becomes "dise--o", its "ñ"
// being two bytes in UTF-8. Returns an empty string when no letter or digit is left to begin with.
std::string plugin_id_from(const std::string& name) {
  std::string id;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    id.push_back(ok ? c : '-');
  }
  while (!id.empty() && !((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= '0' && id[0] <= '9'))) id.erase(0, 1);
  if (id.size() > 64) id.resize(64);
  return valid_plugin_id(id) ? id : std::string();
}

std::optional<PluginManifest> read_plugin_manifest(const fs::path& folder, const std::string& fallback_id,
                                                   std::string& error) {
  PluginManifest m;
  const fs::path manifest = folder / ".claude-plugin" / "plugin.json";
  Json doc = Json::object();
  struct stat st {};
  // A folder without a manifest is accepted and gets its id from the caller. A manifest that is a
  // link does count as present, and read_small_file then refuses it, which ends in an error.
  if (::lstat(manifest.c_str(), &st) == 0) {
    auto text = read_small_file(manifest, k_max_manifest_bytes);
    auto parsed = text ? parse_json(*text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
      error = "plugin.json";
      return std::nullopt;
    }
    doc = *parsed;
  }
  const std::string name = text_of(doc, "name");
  // A name that gives no usable id is an error; it does not fall back to fallback_id.
  m.id = name.empty() ? fallback_id : plugin_id_from(name);
  if (!valid_plugin_id(m.id)) {
    error = "name";
    return std::nullopt;
  }
  m.label = text_of(doc, "displayName");
  if (m.label.empty()) m.label = name.empty() ? m.id : name;
  m.blurb = text_of(doc, "description");
  m.version = text_of(doc, "version");
  m.author = author_of(doc);

  const fs::path skills_dir = folder / "skills";
  // When this directory exists, even empty, a SKILL.md at the top of the folder is not read.
  if (is_real_dir(skills_dir)) {
    for (const auto& dir : sorted_subdirs(skills_dir)) {
      // Counts accepted skills, so folders without a regular SKILL.md do not use up the limit.
      if (m.skills.size() >= k_max_skills) break;
      const fs::path file = skills_dir / dir / "SKILL.md";
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      m.skills.push_back(read_skill(file, dir));
    }
  } else if (::lstat((folder / "SKILL.md").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A single skill at the top of the folder.
    m.skills.push_back(read_skill(folder / "SKILL.md", m.id));
  }
  return m;
}

std::optional<MarketplaceIndex> read_marketplace_index(const fs::path& checkout, const std::string& repo,
                                                       const std::string& ref, std::string& error) {
  // The index may be up to 4 MiB, more than a single manifest, because it describes many plugins.
  auto text = read_small_file(checkout / ".claude-plugin" / "marketplace.json", 4u << 20);
  if (!text) {
    error = "marketplace_index_missing";
    return std::nullopt;
  }
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object() || !(*doc).contains("plugins") || !(*doc)["plugins"].is_array()) {
    error = "marketplace_index_invalid";
    return std::nullopt;
  }
  MarketplaceIndex idx;
  idx.name = text_of(*doc, "name");
  idx.owner = doc->contains("owner") ? ((*doc)["owner"].is_string() ? text_of(*doc, "owner") : text_of((*doc)["owner"], "name")) : "";
  const Json meta = doc->value("metadata", Json::object());
  idx.description = text_of(*doc, "description");
  if (idx.description.empty()) idx.description = text_of(meta, "description");
  // Normalised so that entry_source can join it with one slash: "./plugins/" becomes "plugins".
  std::string plugin_root = text_of(meta, "pluginRoot");
  while (plugin_root.rfind("./", 0) == 0) plugin_root = plugin_root.substr(2);
  while (!plugin_root.empty() && plugin_root.back() == '/') plugin_root.pop_back();

  for (const auto& p : (*doc)["plugins"]) {
    if (idx.entries.size() >= k_max_entries) break;
    const std::string name = text_of(p, "name");
    if (name.empty() || !p.contains("source")) continue;
    auto source = entry_source(p["source"], repo, ref, plugin_root);
    if (!source) continue;
    std::string label = text_of(p, "displayName");
    if (label.empty()) label = name;
    Json e = {{"name", name}, {"label", label}, {"blurb", text_of(p, "description")}, {"source", *source}, {"verificado", false}};
    // Optional keys are added only when they have text, so readers see a missing key and not an
    // empty string.
    for (const char* key : {"description", "category", "homepage", "version"}) {
      const std::string v = text_of(p, key);
      if (!v.empty()) e[key] = v;
    }
    const std::string author = author_of(p);
    if (!author.empty()) e["author"] = author;
    idx.entries.push_back(std::move(e));
  }
  return idx;
}

}  // namespace k27
