/*
 * Keeps the records of installed plugins and added marketplaces as two JSON arrays in memory, each
 * mirrored to an `index.json` that is rewritten after a change. Calls that need a download check
 * the request on the main loop, pass copies of their inputs to a worker through off_loop(), and
 * change the records in a completion that runs back on the main loop. A preview remembers the hash
 * of what it reviewed, and a later install of the same source is compared with it. Downloads go
 * into a fresh folder under `work`, and an install moves the reviewed copy from there into
 * `content/<id>`. load() has to run before other calls, because it reads the arrays and clears
 * `work`.
 */
#include "plugins/plugin_service.h"

#include <glib.h>

#include <filesystem>
#include <thread>

#include "home.h"
#include "k27/clock.h"
#include "kernel.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_manifest.h"
#include "plugins/scanner.h"

namespace fs = std::filesystem;

namespace k27 {

namespace {

// Used when the configuration has no string `githubBase`.
constexpr const char* k_default_github_base = "https://github.com";
// Reserved id: this marketplace is built from the catalog on demand and is not stored in
// m_markets, so refreshing and removing it are refused and add_marketplace() does not give the id
// to another.
constexpr const char* k_builtin_marketplace = "kelo";

// What a worker brings back from fetching and reviewing one source.
struct Reviewed {
  // When set, the rest may be empty or half filled, so completions test it before they read
  // anything else.
  std::optional<Failure> failure;
  PluginManifest manifest;
  ScanResult scan;
  std::string stage;         // the copied content (installs only)
  std::string content_hash;  // of the copy
};

// The worker's result for a marketplace, used by both adding and refreshing; `failure` has to be
// tested before `index` is used.
struct Indexed {
  std::optional<Failure> failure;
  MarketplaceIndex index;
  std::string sha;
};

// For "acme/tools" this gives "tools". Without a slash, find() returns npos, npos + 1 wraps to 0,
// and the whole string comes back.
std::string repo_name(const std::string& repo) { return repo.substr(repo.find('/') + 1); }
std::string repo_owner(const std::string& repo) { return repo.substr(0, repo.find('/')); }

// Errors are dropped, so this is best effort; a path that does not exist is not an error for
// remove_all.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);  // never follows symlinks
}

// Runs on a worker thread, so it works from its arguments alone and touches no service state. The
// steps build on each other: fetch, read the manifest, scan, and with `stage` also hash the copy.
// The first failing step ends it, and the caller removes `work` in either case.
Reviewed fetch_and_review(const PluginSource& source, const std::string& base, const fs::path& work,
                          const std::string& lang, bool stage) {
  Reviewed r;
  FetchResult fetched = fetch_source(source, base, work);
  if (fetched.failure) {
    r.failure = fetched.failure;
    return r;
  }
  // The fallback id comes from the most specific name there is: a subdir "plugins/notes" gives
  // "notes", a local source its folder name, and other sources the repository name.
  const std::string fallback =
      plugin_id_from(!source.subdir.empty() ? fs::path(source.subdir).filename().string()
                     : source.kind == "local" ? fs::path(source.path).filename().string()
                                              : repo_name(source.repo));
  std::string bad;
  auto manifest = read_plugin_manifest(fetched.folder, fallback, bad);
  if (!manifest) {
    r.failure = Failure{422, "plugin_manifest_invalid", {{"field", bad}}};
    return r;
  }
  r.manifest = *manifest;
  ScanOptions options;
  options.lang = lang;
  // The scanner writes the copy during the review itself, so what gets installed is what was
  // reviewed; a second read of the folder could see other bytes.
  if (stage) options.copy_to = work / "stage";
  r.scan = scan_folder(fetched.folder, options);
  if (!r.scan.ok) {
    r.failure = Failure{r.scan.error_code == "plugin_too_large" ? 413 : 422, r.scan.error_code, {{"reason", r.scan.error_detail}}};
    return r;
  }
  if (stage) {
    r.stage = (work / "stage").string();
    std::error_code ec;
    // Makes sure the folder exists for the hash and the later rename; it changes nothing when the
    // scan has already created it.
    fs::create_directories(r.stage, ec);
    // This hash describes the copy on disk and serves later damage checks, while `scan.hash`
    // identifies the review and is what acceptances are compared with. A copy that cannot be
    // hashed gives "", which no non-empty hash will match later.
    r.content_hash = content_hash(r.stage).value_or("");
  }
  return r;
}

Json skill_list(const PluginManifest& m) {
  Json out = Json::array();
  for (const auto& s : m.skills) out.push_back(Json{{"name", s.name}, {"description", s.description}});
  return out;
}

// The text is stored in the plugin record, so it stays in the language of the install. Blocking
// findings are not counted because install() refuses them before it gets here. With 12 files, 0
// high and 2 medium, English reads "12 files reviewed, 0 serious, 2 warnings".
std::string scan_summary(const ScanResult& s, const std::string& lang) {
  const std::string n = std::to_string(s.files), h = std::to_string(s.high), m = std::to_string(s.med);
  return lang == "en" ? n + " files reviewed, " + h + " serious, " + m + " warnings"
                      : n + " archivos revisados, " + h + " graves, " + m + " avisos";
}

}  // namespace

// `work` must not use the service, which may be destroyed while the detached thread is running,
// and must report trouble in its result, since an exception leaving a std::thread ends the
// process. `then` may use `this`, because it is skipped once the service is gone.
template <typename T>
void PluginService::off_loop(std::function<T()> work, std::function<void(T)> then) {
  // A weak pointer lets the worker notice the end of the service without prolonging the life of
  // the flag.
  std::weak_ptr<bool> alive = m_alive;
  std::thread([work = std::move(work), then = std::move(then), alive]() mutable {
    // std::function needs a copyable callable, so the result is held by shared_ptr and moved out
    // when `then` runs.
    auto result = std::make_shared<T>(work());
    auto* finish = new std::function<void()>([then = std::move(then), result, alive] {
      // Tested on the main loop right before the call, not on the worker, where the service could
      // still vanish between the test and the use.
      if (alive.lock()) then(std::move(*result));
    });
    // A null context means GLib's default one. The main loop must own it, as a running GMainLoop
    // does; otherwise GLib may run the callback directly on the worker thread.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          // Makes the callback run once; a second run would pass on a result that has already been
          // moved from. GLib then calls the destroy function, which deletes `finish`.
          return G_SOURCE_REMOVE;
        },
        finish, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }).detach();
}

// Just works out the paths; folders and records are handled in load().
PluginService::PluginService(Kernel& kernel)
    : m_kernel(kernel), m_root(kernel.home.path("plugins")), m_market_root(kernel.home.path("marketplaces")) {}

// Dropping the flag turns completions that are still queued into no-ops. Workers are not waited
// for, so an install cut off this way leaves its work folder behind for the next load() to clear.
PluginService::~PluginService() { m_alive.reset(); }

void PluginService::load() {
  std::error_code ec;
  fs::create_directories(fs::path(m_root) / "content", ec);
  fs::create_directories(m_market_root, ec);
  remove_tree(fs::path(m_root) / "work");  // leftovers of a run that stopped mid-fetch
  std::string text;
  // A file that is absent, unparsable or not an array leaves the list as it was, which is empty on
  // a new service.
  if (read_file(m_root + "/index.json", text)) {
    if (auto j = parse_json(text); j && j->is_array()) m_plugins = *j;
  }
  if (read_file(m_market_root + "/index.json", text)) {
    if (auto j = parse_json(text); j && j->is_array()) m_markets = *j;
  }
}

// Forgets the review hashes along with the records, so an install after a reset is not measured
// against an earlier preview. Both index files are rewritten as empty arrays.
void PluginService::reset() {
  m_plugins = Json::array();
  m_markets = Json::array();
  m_reviewed.clear();
  remove_tree(fs::path(m_root) / "content");
  std::error_code ec;
  fs::create_directories(fs::path(m_root) / "content", ec);
  save_plugins();
  save_marketplaces();
}

// Has to be called after each change to m_plugins. A failed write is not passed on to the caller,
// and the array in memory remains the state in use.
void PluginService::save_plugins() {
  std::string error;
  write_file_atomic(m_root + "/index.json", m_plugins.dump(2) + "\n", 0600, error);
}

void PluginService::save_marketplaces() {
  std::string error;
  write_file_atomic(m_market_root + "/index.json", m_markets.dump(2) + "\n", 0600, error);
}

// Read on the main loop and handed to workers as a copy, so they need no access to the
// configuration.
std::string PluginService::github_base() const {
  const Json& doc = m_kernel.config.doc();
  if (doc.contains("githubBase") && doc["githubBase"].is_string()) return doc["githubBase"].get<std::string>();
  return k_default_github_base;
}

// Permissive by default: a missing `plugins` object or a missing key means allowed.
bool PluginService::third_party_allowed() const {
  const Json& doc = m_kernel.config.doc();
  if (!doc.contains("plugins") || !doc["plugins"].is_object()) return true;
  return doc["plugins"].value("allowThirdParty", true);
}

// Matches by source, not by id, so a request cannot pass for a catalog plugin by naming one.
// parse_source() returns a failure or nothing, hence the `!`; entries whose source does not parse
// are skipped.
std::optional<Json> PluginService::catalog_entry_for(const PluginSource& source) const {
  for (const auto& e : catalog_document(m_kernel.config.doc())) {
    PluginSource s;
    if (e.contains("source") && !parse_source(e["source"], s) && same_source(s, source)) return e;
  }
  return std::nullopt;
}

// The counter keeps names apart within one run and the random part across runs. The folder shares
// a root with `content`, so install() can move the result by rename, which does not work across
// filesystems.
std::string PluginService::fresh_work_dir() {
  const fs::path p = fs::path(m_root) / "work" / (std::to_string(++m_work_seq) + "-" + random_hex(6));
  std::error_code ec;
  fs::create_directories(p, ec);
  return p.string();
}

// The pointer refers into the m_plugins array, so it must not be kept past an insertion or removal
// there, nor carried into a completion.
Json* PluginService::find_plugin(const std::string& id) {
  for (auto& p : m_plugins) {
    if (p.value("id", "") == id) return &p;
  }
  return nullptr;
}

// ---- installed plugins ----

Json PluginService::list() {
  Json out = Json::array();
  for (const auto& p : m_plugins) {
    Json view = p;
    // `skillDetails` is kept for skills() and left out of what callers of list() see.
    view.erase("skillDetails");
    // The content is hashed again on each call, so the cost grows with the installed files. The
    // error status goes on the view alone; if the content matches again later, the stored status
    // shows again.
    const auto now = content_hash(fs::path(m_root) / "content" / p.value("id", ""));
    if (!now || *now != p.value("contentHash", "")) view["status"] = "error";
    out.push_back(std::move(view));
  }
  return out;
}

// `enabled` reflects the per-skill switch alone, not the plugin's status, so a skill of a disabled
// plugin can still be listed as enabled.
Json PluginService::skills() {
  Json out = Json::array();
  for (const auto& p : m_plugins) {
    const Json disabled = p.value("disabledSkills", Json::array());
    for (const auto& s : p.value("skillDetails", Json::array())) {
      const std::string name = s.value("name", "");
      bool off = false;
      for (const auto& d : disabled) off = off || d == name;
      out.push_back(Json{{"pluginId", p["id"]}, {"pluginLabel", p["label"]}, {"name", name},
                         {"description", s.value("description", "")}, {"enabled", !off},
                         {"verificado", p.contains("catalogId")}});
    }
  }
  return out;
}

Json PluginService::catalog() const { return catalog_public(catalog_document(m_kernel.config.doc())); }

Outcome PluginService::catalog_requirements(const std::string& id) const {
  for (const auto& e : catalog_document(m_kernel.config.doc())) {
    if (e.value("id", "") == id) return Outcome::of(requirement_checks(e, m_kernel.lang()));
  }
  return Outcome::fail(404, "catalog_entry_not_found");
}

Outcome PluginService::plugin_requirements(const std::string& id) const {
  for (const auto& p : m_plugins) {
    if (p.value("id", "") != id) continue;
    // Requirements are described by catalog entries, so a plugin installed without one has an
    // empty list instead of a failure.
    if (!p.contains("catalogId")) return Outcome::of(Json::array());
    // If the entry has since left the catalog, this reports `catalog_entry_not_found` although the
    // plugin itself is installed.
    return catalog_requirements(p["catalogId"].get<std::string>());
  }
  return Outcome::fail(404, "plugin_not_found");
}

// Reviews a source without installing it. Bad requests are answered at once, before any folder or
// thread is made; the rest is answered from the completion.
void PluginService::preview(const Json& body, Done done) {
  PluginSource source;
  if (auto bad = parse_source(body.value("source", Json()), source)) return done(Outcome{Json(), bad, std::nullopt});
  // Sources in the builtin catalog stay open to preview even when the company forbids third-party
  // plugins.
  if (!third_party_allowed() && !catalog_entry_for(source)) return done(Outcome::fail(403, "third_party_disabled"));
  const fs::path work = fresh_work_dir();
  const std::string base = github_base(), lang = m_kernel.lang();
  off_loop<Reviewed>([source, base, work, lang] {
    Reviewed r = fetch_and_review(source, base, work, lang, /*stage=*/false);
    // Nothing from the download is needed after the review, so the worker removes it here;
    // install() has to leave that to its completion.
    remove_tree(work);
    return r;
  },
  [this, source, done](Reviewed r) {
    if (r.failure) return done(Outcome{Json(), r.failure, std::nullopt});
    // Remembered per source, with the latest review replacing the former one. It lives in memory
    // alone, so after a restart install() has no earlier review to compare with.
    m_reviewed[source_key(source)] = r.scan.hash;
    Json preview = {{"id", r.manifest.id},         {"label", r.manifest.label}, {"blurb", r.manifest.blurb},
                    {"skills", skill_list(r.manifest)}, {"scan", scan_report_json(r.scan)}, {"scanHash", r.scan.hash},
                    {"replaces", find_plugin(r.manifest.id) != nullptr}};
    if (!r.manifest.version.empty()) preview["version"] = r.manifest.version;
    if (!r.manifest.author.empty()) preview["author"] = r.manifest.author;
    done(Outcome::of(std::move(preview)));
  });
}

// Fetches and reviews the source anew, whatever an earlier preview found, and then decides in the
// completion whether the result may replace or join the installed plugins.
void PluginService::install(const Json& body, Done done) {
  PluginSource source;
  if (auto bad = parse_source(body.value("source", Json()), source)) return done(Outcome{Json(), bad, std::nullopt});
  std::optional<std::string> catalog_id, accept;
  // An explicit null counts the same as a missing field, here and for `acceptScan`.
  if (body.contains("catalogId") && !body["catalogId"].is_null()) {
    if (!body["catalogId"].is_string()) return done(Outcome::invalid("catalogId"));
    catalog_id = body["catalogId"].get<std::string>();
    // Only the catalog's own source earns the catalog's trust.
    auto entry = catalog_entry_for(source);
    if (!entry || entry->value("id", "") != *catalog_id) return done(Outcome::invalid("catalogId"));
  }
  if (body.contains("acceptScan") && !body["acceptScan"].is_null()) {
    if (!body["acceptScan"].is_string()) return done(Outcome::invalid("acceptScan"));
    accept = body["acceptScan"].get<std::string>();
  }
  // Stricter than preview(): a catalog source sent without its `catalogId` counts as third-party
  // here.
  if (!catalog_id && !third_party_allowed()) return done(Outcome::fail(403, "third_party_disabled"));

  const fs::path work = fresh_work_dir();
  const std::string base = github_base(), lang = m_kernel.lang();
  off_loop<Reviewed>([source, base, work, lang] { return fetch_and_review(source, base, work, lang, /*stage=*/true); },
  [this, source, catalog_id, accept, work, lang, done](Reviewed r) {
    // Every exit of the completion goes through this, so the work folder, with the staged copy and
    // any replaced version, is removed before the caller is answered.
    auto finish = [&](Outcome o) {
      remove_tree(work);
      done(std::move(o));
    };
    if (r.failure) return finish(Outcome{Json(), r.failure, std::nullopt});
    // Tested before the acceptance, so no `acceptScan` value can override a blocking finding.
    if (r.scan.bloqueante > 0) return finish(Outcome::fail(409, "scan_blocked"));
    const auto reviewed = m_reviewed.find(source_key(source));
    const bool findings = r.scan.high + r.scan.med > 0;
    // Say a preview saw hash A and the content now hashes to B. Accepting A fails here, and
    // sending no acceptance fails in the next test, even if the new review is clean. Accepting B
    // passes both. Without acceptance or earlier preview, findings alone decide.
    if (accept && *accept != r.scan.hash) return finish(Outcome::fail(409, "scan_mismatch"));
    if (!accept && reviewed != m_reviewed.end() && reviewed->second != r.scan.hash) {
      return finish(Outcome::fail(409, "scan_mismatch"));
    }
    if (findings && !accept) return finish(Outcome::fail(409, "scan_not_accepted"));

    const fs::path dest = fs::path(m_root) / "content" / r.manifest.id;
    const fs::path old = work / "previous";
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a dangling link at `dest` is found and
    // moved aside. The old folder has to go first because rename cannot replace a non-empty
    // directory.
    if (fs::exists(fs::symlink_status(dest))) fs::rename(dest, old, ec);
    if (!ec) fs::rename(r.stage, dest, ec);
    if (ec) return finish(Outcome::fail(500, "internal_error"));

    Json names = Json::array(), details = Json::array();
    for (const auto& s : r.manifest.skills) {
      names.push_back(s.name);
      details.push_back(Json{{"name", s.name}, {"description", s.description}});
    }
    // The record is built from scratch, so a reinstall switches all skills back on, renews
    // `installedAt` and sets the status again: active with a `catalogId`, disabled otherwise.
    Json record = {{"id", r.manifest.id},        {"label", r.manifest.label},
                   {"blurb", r.manifest.blurb},  {"source", source_json(source)},
                   {"status", catalog_id ? "active" : "disabled"},
                   {"skills", names},            {"disabledSkills", Json::array()},
                   {"installedAt", now_ms()},    {"scanSummary", scan_summary(r.scan, lang)},
                   {"contentHash", r.content_hash}, {"skillDetails", details}};
    if (!r.manifest.version.empty()) record["version"] = r.manifest.version;
    if (!r.manifest.author.empty()) record["author"] = r.manifest.author;
    if (catalog_id) record["catalogId"] = *catalog_id;
    // Replacing in place keeps the plugin's position in the list and avoids two records with one
    // id.
    if (Json* existing = find_plugin(r.manifest.id)) *existing = record;
    else m_plugins.push_back(record);
    save_plugins();
    // The remembered review is used up; the next install of this source starts without one unless
    // it is previewed again.
    m_reviewed.erase(source_key(source));
    record.erase("skillDetails");
    finish(Outcome::of(std::move(record)));
  });
}

Outcome PluginService::set_status(const std::string& id, const Json& body) {
  Json* p = find_plugin(id);
  if (!p) return Outcome::fail(404, "plugin_not_found");
  // A missing or non-string status becomes "", which the next test rejects.
  const std::string status = body.value("status", Json()).is_string() ? body["status"].get<std::string>() : "";
  if (status != "active" && status != "disabled") return Outcome::invalid("status");
  const auto now = content_hash(fs::path(m_root) / "content" / id);
  // Applies to disabling as well: once the content differs from its hash, the status stays put
  // until the plugin is reinstalled or removed.
  if (!now || *now != p->value("contentHash", "")) return Outcome::fail(409, "plugin_damaged");
  // The company rule stops activation alone, so a third-party plugin that is already active can
  // still be disabled.
  if (status == "active" && !p->contains("catalogId") && !third_party_allowed()) {
    return Outcome::fail(403, "third_party_disabled");
  }
  (*p)["status"] = status;
  save_plugins();
  return Outcome::of(Json{{"ok", true}});
}

Outcome PluginService::set_skill(const std::string& id, const std::string& skill, const Json& body) {
  Json* p = find_plugin(id);
  if (!p) return Outcome::fail(404, "plugin_not_found");
  if (!body.contains("enabled") || !body["enabled"].is_boolean()) return Outcome::invalid("enabled");
  bool known = false;
  for (const auto& s : (*p)["skills"]) known = known || s == skill;
  if (!known) return Outcome::fail(404, "skill_not_found");
  // Rebuilt without the skill and then extended if it is being switched off, so repeated calls add
  // no duplicates. From ["a","b"], enabling "a" leaves ["b"], and disabling "a" gives ["b","a"].
  Json disabled = Json::array();
  for (const auto& d : p->value("disabledSkills", Json::array())) {
    if (d != skill) disabled.push_back(d);
  }
  if (!body["enabled"].get<bool>()) disabled.push_back(skill);
  (*p)["disabledSkills"] = disabled;
  save_plugins();
  return Outcome::of(Json{{"ok", true}});
}

Outcome PluginService::remove(const std::string& id) {
  for (auto it = m_plugins.begin(); it != m_plugins.end(); ++it) {
    if (it->value("id", "") != id) continue;
    // The id becomes part of a path that is deleted recursively, and load() takes ids from the
    // index file unchecked. An empty id would name `content` itself and ".." its parent; for such
    // an id the record goes but no files do.
    if (valid_plugin_id(id)) remove_tree(fs::path(m_root) / "content" / id);
    m_plugins.erase(it);
    save_plugins();
    return Outcome::of(Json{{"ok", true}});
  }
  return Outcome::fail(404, "plugin_not_found");
}

// ---- marketplaces ----

Json PluginService::marketplaces() const {
  const Json catalog = catalog_document(m_kernel.config.doc());
  // Built on each call, so the plugin count follows the current catalog.
  Json out = Json::array({Json{{"id", k_builtin_marketplace}, {"repo", ""}, {"name", "Kelo"}, {"owner", "Kelo"},
                               {"plugins", catalog.size()}, {"addedAt", 0}, {"builtin", true}}});
  for (const auto& m : m_markets) {
    Json view = m;
    view.erase("entries");
    out.push_back(std::move(view));
  }
  return out;
}

void PluginService::add_marketplace(const Json& body, Done done) {
  PluginSource s;
  // Dressed up as a GitHub plugin source so that parse_source() applies the same rules to `repo`
  // and `ref`; its field names are mapped back to the caller's below.
  Json as_source = {{"kind", "github"}, {"repo", body.value("repo", Json())}, {"ref", body.value("ref", Json())}};
  if (auto bad = parse_source(as_source, s)) {
    const bool ref_bad = bad->vars["field"] == "source.ref";
    return done(Outcome::invalid(ref_bad ? "ref" : "repo"));
  }
  if (!third_party_allowed()) return done(Outcome::fail(403, "third_party_disabled"));
  for (const auto& m : m_markets) {
    // Repository names are compared without regard to ASCII case, as GitHub treats them, but refs
    // exactly, as git does. A match is answered as a success with the existing record and no
    // download.
    if (g_ascii_strcasecmp(m.value("repo", "").c_str(), s.repo.c_str()) == 0 && m.value("ref", "") == s.ref) {
      Json view = m;
      view.erase("entries");
      return done(Outcome::of(std::move(view)));
    }
  }
  const fs::path work = fresh_work_dir();
  const std::string base = github_base();
  off_loop<Indexed>([s, base, work] {
    Indexed r;
    FetchResult f = fetch_repository(base, s.repo, s.ref, "", work / "checkout");
    if (f.failure) {
      r.failure = f.failure;
    } else {
      std::string code;
      auto idx = read_marketplace_index(f.folder, s.repo, s.ref, code);
      if (!idx) r.failure = Failure{422, code, {}};
      else r.index = std::move(*idx);
      r.sha = f.sha;
    }
    remove_tree(work);
    return r;
  },
  [this, s, done](Indexed r) {
    if (r.failure) return done(Outcome{Json(), r.failure, std::nullopt});
    // "acme/tools" at ref "v2" passes "acme-tools-v2" to plugin_id_from(), so two refs of one
    // repository normally get different ids.
    std::string id = plugin_id_from(repo_owner(s.repo) + "-" + repo_name(s.repo) + (s.ref.empty() ? "" : "-" + s.ref));
    if (id.empty() || id == k_builtin_marketplace) id = "m-" + random_hex(4);
    // Different repositories can lead to the same id: "a-b/c" and "a/b-c" both give "a-b-c". The
    // newcomer gets a random suffix, as the existing id may already be in use.
    for (const auto& m : m_markets) {
      if (m.value("id", "") == id) id += "-" + random_hex(2);
    }
    Json record = {{"id", id},
                   {"repo", s.repo},
                   {"name", r.index.name.empty() ? repo_name(s.repo) : r.index.name},
                   {"owner", r.index.owner.empty() ? repo_owner(s.repo) : r.index.owner},
                   {"plugins", r.index.entries.size()},
                   {"addedAt", now_ms()},
                   {"builtin", false},
                   {"sha", r.sha},
                   {"entries", r.index.entries}};
    if (!s.ref.empty()) record["ref"] = s.ref;
    if (!r.index.description.empty()) record["description"] = r.index.description;
    // Stored with its entries, which entries() serves later; they are erased from the reply
    // afterwards.
    m_markets.push_back(record);
    save_marketplaces();
    record.erase("entries");
    done(Outcome::of(std::move(record)));
  });
}

void PluginService::refresh_marketplace(const std::string& id, Done done) {
  if (id == k_builtin_marketplace) return done(Outcome::fail(400, "marketplace_builtin"));
  Json* found = nullptr;
  for (auto& m : m_markets) {
    if (m.value("id", "") == id) found = &m;
  }
  if (!found) return done(Outcome::fail(404, "marketplace_not_found"));
  // Copied out because `found` points into m_markets, which may change while the download runs.
  const std::string repo = found->value("repo", ""), ref = found->value("ref", "");
  const fs::path work = fresh_work_dir();
  const std::string base = github_base();
  off_loop<Indexed>([repo, ref, base, work] {
    Indexed r;
    FetchResult f = fetch_repository(base, repo, ref, "", work / "checkout");
    if (f.failure) {
      r.failure = f.failure;
    } else {
      std::string code;
      auto idx = read_marketplace_index(f.folder, repo, ref, code);
      if (!idx) r.failure = Failure{422, code, {}};
      else r.index = std::move(*idx);
      r.sha = f.sha;
    }
    remove_tree(work);
    return r;
  },
  [this, id, done](Indexed r) {
    // A failed refresh leaves the stored entries as they were.
    if (r.failure) return done(Outcome{Json(), r.failure, std::nullopt});
    // Looked up again by id, since the marketplace may have been removed in the meantime; that
    // ends in the 404 below.
    for (auto& m : m_markets) {
      if (m.value("id", "") != id) continue;
      m["entries"] = r.index.entries;
      m["plugins"] = r.index.entries.size();
      m["sha"] = r.sha;
      // An index without a description keeps the former one; name and owner are not refreshed.
      if (!r.index.description.empty()) m["description"] = r.index.description;
      save_marketplaces();
      return done(Outcome::of(Json{{"ok", true}}));
    }
    done(Outcome::fail(404, "marketplace_not_found"));
  });
}

// Drops the marketplace and its entries alone; plugins installed from it keep their records and
// content.
Outcome PluginService::remove_marketplace(const std::string& id) {
  if (id == k_builtin_marketplace) return Outcome::fail(400, "marketplace_builtin");
  for (auto it = m_markets.begin(); it != m_markets.end(); ++it) {
    if (it->value("id", "") != id) continue;
    m_markets.erase(it);
    save_marketplaces();
    return Outcome::of(Json{{"ok", true}});
  }
  return Outcome::fail(404, "marketplace_not_found");
}

// Without an id, lists the builtin catalog first and then the added marketplaces in the order they
// were added; with an id, just that one.
Outcome PluginService::entries(const std::optional<std::string>& marketplace_id) const {
  Json out = Json::array();
  if (!marketplace_id || *marketplace_id == k_builtin_marketplace) {
    for (const auto& c : catalog()) {
      Json e = {{"marketplaceId", k_builtin_marketplace}, {"name", c.value("id", "")}, {"label", c.value("label", "")},
                {"blurb", c.value("blurb", "")}, {"source", c.value("source", Json::object())}, {"verificado", true}};
      for (const char* key : {"description", "author", "category", "homepage"}) {
        if (c.contains(key)) e[key] = c[key];
      }
      out.push_back(std::move(e));
    }
  }
  // Starts out true where no stored marketplace has to match, so an empty list is then a success
  // and not a 404.
  bool found = !marketplace_id || *marketplace_id == k_builtin_marketplace;
  for (const auto& m : m_markets) {
    if (marketplace_id && m.value("id", "") != *marketplace_id) continue;
    found = true;
    // A copy on purpose: the stored entries stay without `marketplaceId`, which is added to the
    // reply alone.
    for (auto e : m.value("entries", Json::array())) {
      e["marketplaceId"] = m["id"];
      out.push_back(std::move(e));
    }
  }
  if (!found) return Outcome::fail(404, "marketplace_not_found");
  return Outcome::of(std::move(out));
}

}  // namespace k27
