// shell:updater.* — signed updates. `check` reads the update feed and answers this system's entry
// of a newer release (or null); `install` downloads that release, accepts it only when its minisign
// signature verifies against the build's public key as that very version, and installs the Debian
// package with administrator rights through the desktop's authentication prompt. The page then
// relaunches through shell:process.relaunch.
//
// Tests point an automated host (KELO_AUTOMATION=1, and only then) at their own feed and key with
// K27_UPDATE_ENDPOINT and K27_UPDATE_PUBKEY, and replace the privileged install with a recorder:
// K27_UPDATE_INSTALL_DRYRUN=<file> receives the verified package's path instead.
#include <libsoup/soup.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/glib_ptr.h"
#include "shell/facilities.h"
#include "shell/main_loop.h"
#include "update/release.h"

#ifndef K27_PACKAGE_KIND
#define K27_PACKAGE_KIND ""
#endif

namespace k27::shell {

using nlohmann::json;

namespace {

constexpr guint k_feed_timeout_s = 15;
constexpr guint k_download_timeout_s = 600;
constexpr gsize k_max_feed_bytes = 1 << 20;
constexpr gsize k_max_package_bytes = gsize{1} << 30;

struct Settings {
  std::string endpoint;
  std::string public_key;
  std::string dryrun_file;  // not empty: record the package path instead of installing
  std::string package_kind;
};

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

Settings settings_of(const Shell& shell) {
  Settings s{shell.context().updater.endpoint, shell.context().updater.public_key, {}, K27_PACKAGE_KIND};
  // Only a host under automation takes its feed, key and install step from the environment: a
  // user's environment must never be able to redirect what gets installed as administrator.
  if (shell.automation()) {
    s.endpoint = env_or("K27_UPDATE_ENDPOINT", s.endpoint);
    s.public_key = env_or("K27_UPDATE_PUBKEY", s.public_key);
    s.dryrun_file = env_or("K27_UPDATE_INSTALL_DRYRUN", "");
    if (!s.dryrun_file.empty()) s.package_kind = "deb";
  }
  return s;
}

std::string machine() {
  struct utsname u {};
  return ::uname(&u) == 0 ? u.machine : "unknown";
}

bool web_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// A whole GET on this worker thread, with a session of its own.
std::expected<std::string, std::string> fetch(const std::string& url, guint timeout_s, gsize max_bytes) {
  if (!web_url(url)) return std::unexpected("the update address is not a web address");
  GMainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::expected<std::string, std::string> result = std::unexpected(std::string("the update server did not answer"));
  {
    GObjectPtr<SoupSession> session(soup_session_new_with_options("timeout", timeout_s, "user-agent", "KeloCode-updater", nullptr));
    GObjectPtr<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
    if (!message) {
      result = std::unexpected("the update address is not valid");
    } else {
      GErrorPtr error;
      GBytesPtr body(soup_session_send_and_read(session.get(), message.get(), nullptr, out_ptr(error)));
      const guint status = soup_message_get_status(message.get());
      if (!body) result = std::unexpected(message_or(error, "the update server did not answer"));
      else if (status < 200 || status > 299) result = std::unexpected("the update server answered " + std::to_string(status));
      else if (g_bytes_get_size(body.get()) > max_bytes) result = std::unexpected("the update is larger than expected");
      else {
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        result = std::string(data ? data : "", size);
      }
    }
  }
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
  return result;
}

// The release the last check found: what install installs.
std::mutex g_found_mutex;
std::optional<update::Release> g_found;

void reply_later(Reply reply, std::expected<json, std::string> result) {
  post_to_main_loop([reply = std::move(reply), result = std::move(result)]() mutable { reply.send(std::move(result)); });
}

void check(Shell& shell, Window&, const json&, Reply reply) {
  Settings s = settings_of(shell);
  if (s.endpoint.empty() || s.public_key.empty()) return reply.reject("this build has no update feed");
  if (s.package_kind != "deb") return reply.reject("this installation cannot be updated in place");
  const std::string current = shell.context().version;
  std::thread([s, current, reply]() {
    std::expected<json, std::string> answer = std::unexpected(std::string());
    auto feed = fetch(s.endpoint, k_feed_timeout_s, k_max_feed_bytes);
    if (!feed) {
      answer = std::unexpected(feed.error());
    } else {
      const auto keys = update::platform_keys("linux", machine(), s.package_kind);
      auto found = update::newer_release(*feed, keys, current);
      if (!found) {
        answer = std::unexpected(found.error());
      } else {
        std::lock_guard lock(g_found_mutex);
        g_found = *found;
        if (!*found) answer = json(nullptr);
        else answer = json{{"version", (*found)->version}, {"currentVersion", current}, {"date", (*found)->pub_date}, {"body", (*found)->notes}};
      }
    }
    reply_later(reply, std::move(answer));
  }).detach();
}

std::expected<std::string, std::string> save_package(const update::Release& release, const std::string& data) {
  const std::string dir = std::string(g_get_user_cache_dir()) + "/kelo-code/updates";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::unexpected("cannot prepare the download folder");
  const std::string path = dir + "/KeloCode-" + release.version + ".deb";
  GErrorPtr error;
  if (!g_file_set_contents_full(path.c_str(), data.data(), static_cast<gssize>(data.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                out_ptr(error)))
    return std::unexpected(message_or(error, "cannot save the update"));
  return path;
}

// Installs as administrator: the desktop's authentication prompt asks for the password.
std::expected<void, std::string> install_package(const std::string& path) {
  const char* argv[] = {"pkexec", "apt-get", "install", "-y", path.c_str(), nullptr};
  gint status = 0;
  GCharPtr err_text;
  GErrorPtr error;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, out_ptr(err_text), &status, out_ptr(error)))
    return std::unexpected(message_or(error, "cannot ask for administrator rights"));
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string why = err_text ? err_text.get() : "";
    return std::unexpected(why.empty() ? std::string("the installation did not finish") : "the installation did not finish: " + why);
  }
  return {};
}

void install(Shell& shell, Window&, const json&, Reply reply) {
  Settings s = settings_of(shell);
  std::optional<update::Release> release;
  {
    std::lock_guard lock(g_found_mutex);
    release = g_found;
  }
  if (!release) return reply.reject("no update available");
  const std::string current = shell.context().version;
  std::thread([s, current, release = *release, reply]() {
    auto run = [&]() -> std::expected<json, std::string> {
      auto key = update::parse_public_key(s.public_key);
      if (!key) return std::unexpected(key.error());
      auto data = fetch(release.url, k_download_timeout_s, k_max_package_bytes);
      if (!data) return std::unexpected(data.error());
      std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
      if (auto ok = update::accept_download(*key, release, current, bytes); !ok) return std::unexpected(ok.error());
      auto path = save_package(release, *data);
      if (!path) return std::unexpected(path.error());
      if (!s.dryrun_file.empty()) {
        std::ofstream out(s.dryrun_file, std::ios::app);
        out << *path << "\n";
        if (!out) return std::unexpected("cannot write the install record");
        return json(true);
      }
      if (auto ok = install_package(*path); !ok) return std::unexpected(ok.error());
      return json(true);
    };
    reply_later(reply, run());
  }).detach();
}

}  // namespace

Facility updater_facility() {
  return {"updater", {{"shell:updater.check", check}, {"shell:updater.install", install}}};
}

}  // namespace k27::shell
