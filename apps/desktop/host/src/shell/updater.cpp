// shell:updater.* — signed updates. `check` reads the update feed and answers this system's entry
// of a newer release (or null); `install` downloads that release, accepts it only when its minisign
// signature verifies against the build's public key as that very version, and installs the Debian
// package with administrator rights through the desktop's authentication prompt. The page then
// relaunches through shell:process.relaunch.
//
// Tests point an automated host (KELO_AUTOMATION=1, and only then) at their own feed and key with
// K27_UPDATE_ENDPOINT and K27_UPDATE_PUBKEY, and replace the privileged install with a recorder:
// K27_UPDATE_INSTALL_DRYRUN=<file> receives the verified package's path instead.
#include <glib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/facilities.h"
#include "shell/main_loop.h"
#include "update/updater.h"

#ifndef K27_PACKAGE_KIND
#define K27_PACKAGE_KIND ""
#endif

namespace k27::shell {

using nlohmann::json;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

update::UpdaterSettings settings_of(const Shell& shell) {
  update::UpdaterSettings s;
  s.endpoint = shell.context().updater.endpoint;
  s.public_key = shell.context().updater.public_key;
  s.current = shell.context().version;
  s.package_kind = K27_PACKAGE_KIND;
  struct utsname u {};
  s.arch = ::uname(&u) == 0 ? u.machine : "unknown";
  s.download_dir = std::string(g_get_user_cache_dir()) + "/kelo-code/updates";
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

// The release the last check found: what install installs.
std::mutex g_found_mutex;
std::optional<update::Release> g_found;

void reply_later(Reply reply, std::expected<json, std::string> result) {
  post_to_main_loop([reply = std::move(reply), result = std::move(result)]() mutable { reply.send(std::move(result)); });
}

void check(Shell& shell, Window&, const json&, Reply reply) {
  std::thread([s = settings_of(shell), reply]() {
    auto found = update::find_update(s);
    if (!found) return reply_later(reply, std::unexpected(found.error()));
    {
      std::lock_guard lock(g_found_mutex);
      g_found = *found;
    }
    if (!*found) return reply_later(reply, json(nullptr));
    const auto& r = **found;
    reply_later(reply, json{{"version", r.version}, {"currentVersion", s.current}, {"date", r.pub_date}, {"body", r.notes}});
  }).detach();
}

void install(Shell& shell, Window&, const json&, Reply reply) {
  std::optional<update::Release> release;
  {
    std::lock_guard lock(g_found_mutex);
    release = g_found;
  }
  if (!release) return reply.reject("no update available");
  std::thread([s = settings_of(shell), release = *release, reply]() {
    auto installed = update::install_update(s, release);
    if (!installed) return reply_later(reply, std::unexpected(installed.error()));
    reply_later(reply, json(true));
  }).detach();
}

}  // namespace

Facility updater_facility() {
  return {"updater", {{"shell:updater.check", check}, {"shell:updater.install", install}}};
}

}  // namespace k27::shell
