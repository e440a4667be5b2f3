/*
 * Looks for a newer release in the feed and, in a second call, downloads, verifies, saves and
 * installs its package. Both steps go through fetch, which blocks the calling thread and returns
 * the whole body in memory. install_update keeps a fixed order: the package is not written to disk
 * before accept_download has passed, and the installer gets only the path that save returned.
 * Failures travel back as text, and the first one ends the step.
 */
#include "update/updater.h"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <fstream>
#include <span>

namespace k27::update {

namespace {

constexpr unsigned k_feed_timeout_s = 15;
constexpr unsigned k_download_timeout_s = 600;
constexpr size_t k_max_feed_bytes = 1 << 20;
constexpr size_t k_max_package_bytes = size_t{1} << 30;

// Takes ownership of the error: its text is copied before the free, so the caller must not touch
// it afterwards.
std::string message_of(GError* error, const std::string& fallback) {
  std::string m = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return m;
}

bool web_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

std::expected<std::string, std::string> save(const UpdaterSettings& s, const Release& release, const std::string& data) {
  if (g_mkdir_with_parents(s.download_dir.c_str(), 0700) != 0) return std::unexpected("cannot prepare the download folder");
  const std::string path = s.download_dir + "/KeloCode-" + release.version + ".deb";
  GError* error = nullptr;
  // CONSISTENT makes GLib put the complete contents in place at once, so a crash does not leave
  // half a package under this name.
  if (!g_file_set_contents_full(path.c_str(), data.data(), static_cast<gssize>(data.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error))
    return std::unexpected(message_of(error, "cannot save the update"));
  return path;
}

// As administrator: the desktop's authentication prompt asks for the password.
std::expected<void, std::string> install_package(const std::string& path) {
  // No shell is involved, so the path stays one argument whatever it contains. -y is needed since
  // nobody can answer apt-get's questions here.
  const char* argv[] = {"pkexec", "apt-get", "install", "-y", path.c_str(), nullptr};
  gint status = 0;
  gchar* err_text = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &err_text, &status, &error))
    return std::unexpected(message_of(error, "cannot ask for administrator rights"));
  std::string why = err_text ? err_text : "";
  g_free(err_text);
  // A spawn that worked says nothing about the exit: a non-zero code, such as pkexec's when the
  // prompt is dismissed, ends up here with the collected stderr text.
  if (!g_spawn_check_wait_status(status, nullptr))
    return std::unexpected(why.empty() ? std::string("the installation did not finish") : "the installation did not finish: " + why);
  return {};
}

}  // namespace

std::expected<std::string, std::string> fetch(const std::string& url, unsigned timeout_s, size_t max_bytes) {
  if (!web_url(url)) return std::unexpected("the update address is not a web address");
  // A private main context keeps the session's sources off the application's own loop; it must be
  // popped on this same thread before the last unref.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::expected<std::string, std::string> result = std::unexpected(std::string("the update server did not answer"));
  SoupSession* session = soup_session_new_with_options("timeout", timeout_s, "user-agent", "KeloCode-updater", nullptr);
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  if (!message) {
    result = std::unexpected("the update address is not valid");
  } else {
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
    const guint status = soup_message_get_status(message);
    if (!body) {
      result = std::unexpected(message_of(error, "the update server did not answer"));
    } else {
      if (error) g_error_free(error);
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
      // The status is judged before the size, so the error page of a 404 is reported as 404 and
      // not taken for a feed.
      if (status < 200 || status > 299) result = std::unexpected("the update server answered " + std::to_string(status));
      else if (size > max_bytes) result = std::unexpected("the update is larger than expected");
      else result = std::string(data ? data : "", size);
      g_bytes_unref(body);
    }
    g_object_unref(message);
  }
  g_object_unref(session);
  // Let the session's closing work run on this context before it goes away.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

std::expected<std::optional<Release>, std::string> find_update(const UpdaterSettings& s) {
  if (s.endpoint.empty() || s.public_key.empty()) return std::unexpected("this build has no update feed");
  if (s.package_kind != "deb") return std::unexpected("this installation cannot be updated in place");
  auto feed = fetch(s.endpoint, k_feed_timeout_s, k_max_feed_bytes);
  if (!feed) return std::unexpected(feed.error());
  const auto keys = platform_keys(s.os, s.arch, s.package_kind);
  return newer_release(*feed, keys, s.current);
}

std::expected<std::string, std::string> install_update(const UpdaterSettings& s, const Release& release) {
  // The key is parsed first, so an unusable one fails before a large download.
  auto key = parse_public_key(s.public_key);
  if (!key) return std::unexpected(key.error());
  auto data = fetch(release.url, k_download_timeout_s, k_max_package_bytes);
  if (!data) return std::unexpected(data.error());
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
  // save writes the very bytes checked here, and a refusal leaves no package file behind.
  if (auto ok = accept_download(*key, release, s.current, bytes); !ok) return std::unexpected(ok.error());
  auto path = save(s, release, *data);
  if (!path) return path;
  if (!s.dryrun_file.empty()) {
    std::ofstream out(s.dryrun_file, std::ios::app);
    out << *path << "\n";
    // Also catches a record file that could not be opened, since the stream then stays failed.
    if (!out) return std::unexpected("cannot write the install record");
    return path;
  }
  if (auto ok = install_package(*path); !ok) return std::unexpected(ok.error());
  return path;
}

}  // namespace k27::update
