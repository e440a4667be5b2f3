#include <gio/gio.h>

#include "shell/facilities.h"
#include "shell/internals.h"

namespace k27::shell {

using nlohmann::json;

bool is_external_scheme(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  std::string s = g_ascii_strdown(scheme, -1);
  g_free(scheme);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

void open_with_system(const std::string& url, std::function<void(std::expected<void, std::string>)> done) {
  auto* box = new std::function<void(std::expected<void, std::string>)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<void, std::string>)>> cb(
            static_cast<std::function<void(std::expected<void, std::string>)>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*cb)({});
        } else {
          std::string message = error ? error->message : "cannot open";
          g_clear_error(&error);
          (*cb)(std::unexpected(message));
        }
      },
      box);
}

namespace {

void open_url(const json& args, Reply reply) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
    return reply.reject("invalid args `url` for command `open`: expected a string");
  std::string url = args["url"].get<std::string>();
  if (!is_external_scheme(url)) return reply.reject("not allowed to open url " + url);
  open_with_system(url, [reply](std::expected<void, std::string> r) {
    if (r) reply.resolve(nullptr);
    else reply.reject(r.error());
  });
}

}  // namespace

Facility opener_facility() {
  Facility f{"opener", {}};
  f.operations["shell:opener.open"] = [](Shell&, Window&, const json& args, Reply reply) { open_url(args, reply); };
  f.operations["shell:opener.link"] = [](Shell&, Window&, const json& args, Reply reply) { open_url(args, reply); };
  return f;
}

}  // namespace k27::shell
