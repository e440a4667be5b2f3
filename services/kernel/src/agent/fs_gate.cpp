/*
 * Decides whether the agent may reach a path, then carries out the read or write. Both go through
 * check, which resolves links, then applies the red line, the session's folders and the policy's
 * wider permissions in that order. A refusal or a failure travels as text in error with an empty
 * result, and the file is not opened before check has agreed.
 */
#include "agent/fs_gate.h"

#include <glib.h>
#include <stdlib.h>

namespace k27 {

namespace {

// The real location of a path, resolving links, so that a link inside a folder cannot lead out
// of it. A file still to be written is placed by its real parent folder.
std::optional<std::string> real_path(const std::string& path) {
  if (char* r = realpath(path.c_str(), nullptr)) {
    std::string out = r;
    free(r);
    return out;
  }
  // The last part may be missing, but not its parent: with /work a link to /data, a new
  // /work/new.txt gives /data/new.txt, while a missing folder gives no result.
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* base = g_path_get_basename(path.c_str());
  std::optional<std::string> out;
  if (char* r = realpath(dir, nullptr)) {
    out = std::string(r) + "/" + base;
    free(r);
  }
  g_free(dir);
  g_free(base);
  return out;
}

bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The closing slash keeps /work from matching /workshop.
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.rfind(prefix, 0) == 0;
}

}  // namespace

std::string FsGate::check(const std::string& path, bool write) const {
  if (path.empty() || path[0] != '/') return "the path must be absolute";
  auto real = real_path(path);
  if (!real) return "no such folder: " + path;
  // Tested before the folders and full trust, so that neither can override it, and on the path
  // both as asked for and as resolved.
  if (forbidden && (forbidden(path) || forbidden(*real))) return "the policy never allows this path: " + path;
  for (const auto& f : folders) {
    // The folders are resolved too, so that both sides are compared without links; a folder that
    // does not resolve grants nothing.
    auto rf = real_path(f);
    if (rf && inside(*real, *rf)) return {};
  }
  if (full_trust) return {};
  if (!write && open_read) return {};
  return std::string(write ? "writing" : "reading") + " outside the session's folders is not allowed: " + path;
}

std::optional<Json> FsGate::read(const Json& params, std::string& error) const {
  const std::string path = params.value("path", "");
  error = check(path, false);
  if (!error.empty()) return std::nullopt;
  gchar* data = nullptr;
  gsize size = 0;
  GError* e = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &e)) {
    error = e ? e->message : "cannot read " + path;
    g_clear_error(&e);
    return std::nullopt;
  }
  std::string text(data, size);
  g_free(data);
  // The limit is on the whole file, even when just a few lines are asked for.
  if (text.size() > k_max_read_bytes) {
    error = "the file is larger than " + std::to_string(k_max_read_bytes / (1024 * 1024)) + " MiB";
    return std::nullopt;
  }
  auto line = get_int(params, "line");
  auto limit = get_int(params, "limit");
  if ((line && *line > 1) || limit) {
    size_t start = 0;
    for (int64_t i = 1; line && i < *line && start != std::string::npos; ++i) {
      start = text.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return Json{{"content", ""}};
    size_t end = start;
    for (int64_t i = 0; limit && i < *limit && end != std::string::npos; ++i) {
      end = text.find('\n', end);
      if (end != std::string::npos) ++end;
    }
    text = text.substr(start, limit && end != std::string::npos ? end - start : std::string::npos);
  }
  return Json{{"content", text}};
}

std::optional<Json> FsGate::write(const Json& params, std::string& error) const {
  const std::string path = params.value("path", "");
  if (!params.contains("content") || !params["content"].is_string()) {
    error = "content must be text";
    return std::nullopt;
  }
  error = check(path, true);
  if (!error.empty()) return std::nullopt;
  const std::string content = params["content"];
  GError* e = nullptr;
  if (!g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), &e)) {
    error = e ? e->message : "cannot write " + path;
    g_clear_error(&e);
    return std::nullopt;
  }
  // The null result still means success; a failure returns no result at all.
  return Json();
}

}  // namespace k27
