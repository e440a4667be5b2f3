/*
 * Checks a JSON description of where a plugin lives and turns it into a folder on disk.
 * parse_source fills a PluginSource; fetch_source then takes a local path in place, or has
 * fetch_repository run git init, fetch, checkout and rev-parse in a checkout folder, and
 * confined_subdir narrows the result to the subfolder. Failures travel back as values with a
 * status number and a code, so callers look at the failure before they use the folder or the
 * parsed source.
 */
#include "plugins/plugin_source.h"

#include <sys/stat.h>

#include <regex>

#include "plugins/process_run.h"

namespace fs = std::filesystem;

namespace k27 {

namespace {

constexpr int k_git_timeout_ms = 90000;
constexpr size_t k_max_ref = 200;
constexpr size_t k_max_subdir = 500;
constexpr size_t k_max_path = 4096;

// The pattern demands at least one character, so s[0] is read only after a match. On its own it
// would let through "." and "..", which are path steps, and a leading dash, which git could read
// as an option.
bool safe_name(const std::string& s) {
  static const std::regex shape("^[A-Za-z0-9_.-]{1,100}$");
  return std::regex_match(s, shape) && s != "." && s != ".." && s[0] != '-';
}

// A missing or null field gives nullopt and leaves bad alone; a value that is not a string sets
// it. Nothing here clears bad, so a caller can read several fields in a row and test it once.
std::optional<std::string> text_field(const Json& v, const char* key, bool& bad) {
  if (!v.contains(key) || v[key].is_null()) return std::nullopt;
  if (!v[key].is_string()) {
    bad = true;
    return std::nullopt;
  }
  return v[key].get<std::string>();
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The environment git runs in: no prompts (a missing repository must fail, not wait for a
// password), no system-wide configuration, stable messages.
const std::vector<std::pair<std::string, std::string>>& git_env() {
  static const std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "true"}, {"SSH_ASKPASS", "true"},
      {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"},
  };
  return env;
}

ProcessResult git(const fs::path& dir, std::vector<std::string> args) {
  // git changes into dir first, so dir must exist. The -c settings have to precede the subcommand;
  // they leave git no hooks to run and refuse the ext transport, which runs a command written in
  // the URL.
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "core.hooksPath=/dev/null", "-c",
                                   "protocol.ext.allow=never", "-c", "advice.detachedHead=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, k_git_timeout_ms, git_env());
}

// Only the first line of git's error output becomes the reason: "fatal: a\nfatal: b" gives "fatal:
// a".
Failure fetch_failure(const ProcessResult& r) {
  if (!r.started) return Failure{500, "git_missing", {}};
  if (r.timed_out) return Failure{504, "fetch_timeout", {}};
  std::string reason = trim(r.err);
  if (auto nl = reason.find('\n'); nl != std::string::npos) reason = reason.substr(0, nl);
  return Failure{502, "fetch_failed", {{"reason", reason.empty() ? "git" : reason}}};
}

}  // namespace

bool valid_repo(const std::string& repo) {
  const auto slash = repo.find('/');
  if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos) return false;
  return safe_name(repo.substr(0, slash)) && safe_name(repo.substr(slash + 1));
}

bool valid_ref(const std::string& ref) {
  static const std::regex shape("^[A-Za-z0-9._/+-]+$");
  // The empty test comes first because ref[0] and ref.back() need a character.
  if (ref.empty() || ref.size() > k_max_ref || ref[0] == '-' || ref[0] == '/' || ref.back() == '/') return false;
  if (ref.find("..") != std::string::npos || ref.find("//") != std::string::npos) return false;
  if (ref.size() >= 5 && ref.compare(ref.size() - 5, 5, ".lock") == 0) return false;
  return std::regex_match(ref, shape);
}

bool valid_subdir(const std::string& subdir) {
  if (subdir.empty() || subdir.size() > k_max_subdir || subdir[0] == '/') return false;
  if (subdir.find('\\') != std::string::npos || subdir.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The bound is inclusive so that the empty piece after a trailing slash is visited too. In
  // "a//b" the empty piece ends at 2, short of the size 4, and is refused; in "a/" it ends at the
  // size 2 and passes.
  while (start <= subdir.size()) {
    size_t end = subdir.find('/', start);
    if (end == std::string::npos) end = subdir.size();
    const std::string part = subdir.substr(start, end - start);
    // A trailing slash is tolerated; empty steps, "." and ".." are not.
    if (part.empty() && end != subdir.size()) return false;
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<Failure> parse_source(const Json& v, PluginSource& out) {
  if (!v.is_object()) return Failure{400, "invalid_field", {{"field", "source"}}};
  bool bad = false;
  auto kind = text_field(v, "kind", bad);
  auto repo = text_field(v, "repo", bad);
  auto ref = text_field(v, "ref", bad);
  auto sha = text_field(v, "sha", bad);
  auto subdir = text_field(v, "subdir", bad);
  auto path = text_field(v, "path", bad);
  if (bad) return Failure{400, "invalid_field", {{"field", "source"}}};
  auto invalid = [](const char* f) { return Failure{400, "invalid_field", {{"field", std::string("source.") + f}}}; };
  if (!kind || (*kind != "github" && *kind != "marketplace" && *kind != "local")) return invalid("kind");
  // Until kind is accepted, out keeps its old content; a later failure leaves it partly filled.
  out = PluginSource{};
  out.kind = *kind;
  if (subdir) {
    std::string s = trim(*subdir);
    while (!s.empty() && s.back() == '/') s.pop_back();
    // Blanks or slashes alone have shrunk to nothing by now, which means the root of the source.
    if (!s.empty() && !valid_subdir(s)) return invalid("subdir");
    out.subdir = s;
  }
  if (out.kind == "local") {
    if (!path) return invalid("path");
    out.path = trim(*path);
    if (out.path.empty() || out.path[0] != '/' || out.path.size() > k_max_path || out.path.find('\0') != std::string::npos) {
      return invalid("path");
    }
    // A repo, ref or sha sent along with a local source is ignored and stays empty in out.
    return std::nullopt;
  }
  if (!repo) return invalid("repo");
  out.repo = trim(*repo);
  // "owner/name.git" becomes "owner/name", because fetch_repository appends ".git" itself.
  if (out.repo.size() > 4 && out.repo.compare(out.repo.size() - 4, 4, ".git") == 0) out.repo.resize(out.repo.size() - 4);
  if (!valid_repo(out.repo)) return invalid("repo");
  if (ref && !trim(*ref).empty()) {
    out.ref = trim(*ref);
    if (!valid_ref(out.ref)) return invalid("ref");
  }
  if (sha && !sha->empty()) {
    // Unlike repo and ref, the hash is not trimmed, so a surrounding space or an upper-case digit
    // fails. 40 digits make a SHA-1 id, 64 a SHA-256 one.
    static const std::regex hex("^([0-9a-f]{40}|[0-9a-f]{64})$");
    if (!std::regex_match(*sha, hex)) return invalid("sha");
    out.sha = *sha;
  }
  return std::nullopt;
}

Json source_json(const PluginSource& s) {
  Json j = {{"kind", s.kind}};
  if (!s.repo.empty()) j["repo"] = s.repo;
  if (!s.ref.empty()) j["ref"] = s.ref;
  if (!s.sha.empty()) j["sha"] = s.sha;
  if (!s.subdir.empty()) j["subdir"] = s.subdir;
  if (!s.path.empty()) j["path"] = s.path;
  return j;
}

bool same_source(const PluginSource& a, const PluginSource& b) { return source_key(a) == source_key(b); }

// All six fields take part in a fixed order, so the same repo at another ref is another source.
// Empty fields keep their separators, which stops a value from passing for its neighbour.
std::string source_key(const PluginSource& s) {
  // Unit separators cannot appear in any validated field.
  return s.kind + '\x1f' + s.repo + '\x1f' + s.ref + '\x1f' + s.sha + '\x1f' + s.subdir + '\x1f' + s.path;
}

std::optional<fs::path> confined_subdir(const fs::path& root, const std::string& subdir) {
  if (subdir.empty()) return root;
  if (!valid_subdir(subdir)) return std::nullopt;
  // Each prefix is tested in turn: for "a/b", root/a and then root/a/b. One lstat of the full path
  // would miss a symlink at "a", since only the last step is left unfollowed.
  fs::path at = root;
  for (const auto& part : fs::path(subdir)) {
    // A trailing slash makes the path yield a final empty step.
    if (part.empty()) continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return at;
}

FetchResult fetch_repository(const std::string& base, const std::string& repo, const std::string& ref,
                             const std::string& sha, const fs::path& checkout) {
  FetchResult r;
  if (!valid_repo(repo) || (!ref.empty() && !valid_ref(ref))) {
    r.failure = Failure{400, "invalid_field", {{"field", "repo"}}};
    return r;
  }
  std::string root = base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::string url = root + "/" + repo + ".git";

  std::error_code ec;
  // git -C needs this folder. If it cannot be created, the init step fails and reports it.
  fs::create_directories(checkout, ec);
  auto step = [&](std::vector<std::string> args) {
    ProcessResult p = git(checkout, std::move(args));
    if (!p.ok()) r.failure = fetch_failure(p);
    return p;
  };
  if (!step({"init", "--quiet"}).ok()) return r;
  // Every name the user chose goes after "--", where git reads no option.
  const std::string want = !sha.empty() ? sha : !ref.empty() ? ref : "HEAD";
  if (!step({"fetch", "--quiet", "--depth", "1", "--no-tags", "--no-recurse-submodules", "--", url, want}).ok()) {
    return r;
  }
  if (!step({"checkout", "--quiet", "--detach", "FETCH_HEAD"}).ok()) return r;
  // FETCH_HEAD holds what was just fetched, so this yields a hash even when a branch name was
  // asked for.
  ProcessResult head = step({"rev-parse", "FETCH_HEAD"});
  if (!head.ok()) return r;
  r.sha = trim(head.out);
  r.folder = checkout;
  return r;
}

FetchResult fetch_source(const PluginSource& source, const std::string& base, const fs::path& work) {
  FetchResult r;
  fs::path root;
  if (source.kind == "local") {
    struct stat st {};
    // lstat does not follow a link, so a symlink is refused here even when it leads to a folder.
    if (::lstat(source.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      r.failure = Failure{404, "plugin_folder_missing", {{"path", source.path}}};
      return r;
    }
    root = source.path;
  } else {
    r = fetch_repository(base, source.repo, source.ref, source.sha, work / "checkout");
    if (r.failure) return r;
    root = r.folder;
  }
  auto folder = confined_subdir(root, source.subdir);
  if (!folder) {
    r.failure = Failure{404, "plugin_subdir_missing", {{"subdir", source.subdir}}};
    return r;
  }
  r.folder = *folder;
  return r;
}

}  // namespace k27
