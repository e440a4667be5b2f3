// What the central serves that is not an API: the update feed from `--updates DIR` (the
// application checks it from its own origin, so it answers CORS like the API), the install page,
// and the root, which sends a browser on to the web UI.
#include <glib.h>

#include <array>
#include <utility>

#include "messages.h"
#include "routes/routes.h"

namespace k27 {

namespace {

std::string_view feed_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> k_types{{
      {".json", "application/json"},
      {".deb", "application/vnd.debian.binary-package"},
      {".sig", "text/plain; charset=utf-8"},
      {".minisig", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : k_types) {
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

// One plain file name of the feed folder: no folders, nothing hidden, nothing climbing out.
std::optional<std::string> feed_name(const std::string& rest) {
  if (rest.size() < 2 || rest[0] != '/') return std::nullopt;
  gchar* d = g_uri_unescape_string(rest.c_str() + 1, nullptr);
  if (!d) return std::nullopt;
  std::string name = d;
  g_free(d);
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

HttpResponse feed_file(Central& c, const Request& req) {
  if (!c.updates_dir()) return central_error(404, "not_found");
  auto name = feed_name(req.params[0]);
  if (!name) return central_error(404, "not_found");
  const std::string path = *c.updates_dir() + "/" + *name;
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return central_error(404, "not_found");
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) return central_error(404, "not_found");
  HttpResponse r;
  r.content_type = std::string(feed_type(*name));
  r.body.assign(bytes, size);
  g_free(bytes);
  // The feed's index changes with each release; the installers it names do not.
  r.headers.emplace_back("Cache-Control", *name == "latest.json" ? "no-cache" : "public, max-age=3600");
  return r;
}

HttpResponse install_page(Central& c) {
  const bool has_deb =
      c.updates_dir() && g_file_test((*c.updates_dir() + "/KeloCode-linux.deb").c_str(), G_FILE_TEST_IS_REGULAR);
  std::string html =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Instalar Kelo Code</title></head><body><main><h1>Instalar Kelo Code</h1>";
  if (has_deb) {
    html += "<p><a href=\"/updates/KeloCode-linux.deb\">Descargar Kelo Code para Linux (.deb)</a></p>"
            "<p>Instálalo con <code>sudo apt install ./KeloCode-linux.deb</code>, ábrelo y pega el token de tu "
            "empresa cuando te lo pida.</p>";
  } else {
    html += "<p>Este servicio todavía no publica instaladores. Pide el instalador a quien administra tu "
            "empresa.</p>";
  }
  html += "<p><a href=\"/app/\">Entrar a Kelo Code Web</a></p></main></body></html>";
  HttpResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(html);
  return r;
}

}  // namespace

void register_static_routes(Router& r, Central& c) {
  r.add("GET", "/", [](const Request&) {
    HttpResponse moved;
    moved.status = 302;
    moved.content_type = "text/plain; charset=utf-8";
    moved.headers.emplace_back("Location", "/app/");
    return moved;
  });
  r.add("GET", "/updates/{*}", [&c](const Request& req) { return feed_file(c, req); });
  r.add("GET", "/instalar", [&c](const Request&) { return install_page(c); });
}

}  // namespace k27
