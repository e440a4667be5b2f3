/*
 * Opens links from the page in the system's default application. open_url checks the argument and
 * the scheme, then open_with_system starts an asynchronous launch whose completion callback
 * settles the page's reply.
 */
#include <gio/gio.h>

#include "lib/glib_ptr.h"
#include "shell/facilities.h"
#include "shell/internals.h"

namespace k27::shell {

using nlohmann::json;

bool is_external_scheme(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return false;
  GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
  std::string_view s = lower.get();
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

void open_with_system(const std::string& url, std::function<void(std::expected<void, std::string>)> done) {
  // GIO's callback carries one plain pointer, so the function is boxed here and the callback's
  // unique_ptr frees it after the single completion.
  auto* box = new std::function<void(std::expected<void, std::string>)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<void, std::string>)>> cb(
            static_cast<std::function<void(std::expected<void, std::string>)>*>(data));
        GErrorPtr error;
        if (g_app_info_launch_default_for_uri_finish(result, out_ptr(error))) {
          (*cb)({});
        } else {
          (*cb)(std::unexpected(message_or(error, "cannot open")));
        }
      },
      box);
}

namespace {

void open_url(Shell&, Window&, const json& args, Reply reply) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
    return reply.reject("invalid args `url` for command `open`: expected a string");
  std::string url = args["url"].get<std::string>();
  // This check has to come before the launch, because open_with_system does not look at the scheme
  // itself.
  if (!is_external_scheme(url)) return reply.reject("not allowed to open url " + url);
  open_with_system(url, [reply](std::expected<void, std::string> r) {
    if (r) reply.resolve(nullptr);
    else reply.reject(r.error());
  });
}

}  // namespace

Facility opener_facility() {
  // The link handler is the same operation under a name every page may use.
  return {"opener", {{"shell:opener.open", open_url}, {"shell:opener.link", open_url}}};
}

}  // namespace k27::shell
