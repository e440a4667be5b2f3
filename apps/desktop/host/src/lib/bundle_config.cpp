#include "lib/bundle_config.h"

#ifndef K27_VERSION
#define K27_VERSION "0.15.0"
#endif
#ifndef K27_UPDATE_ENDPOINT
#define K27_UPDATE_ENDPOINT ""
#endif
#ifndef K27_UPDATE_PUBKEY
#define K27_UPDATE_PUBKEY ""
#endif
#ifndef K27_DEV_SERVER_URL
#define K27_DEV_SERVER_URL ""
#endif

namespace k27 {

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets) {
  std::string dev_url = K27_DEV_SERVER_URL;
  // The page check applies only to embedded pages, so a development build gets a context even with
  // an empty asset table.
  if (dev_url.empty() && !find_asset(assets, "/index.html"))
    return std::unexpected(std::string("the embedded web UI has no /index.html"));

  AppContext ctx;
  ctx.product_name = "Kelo Code";
  ctx.version = K27_VERSION;
  ctx.identifier = "ai.plix.k27code";
  ctx.scheme = "kelo";
  ctx.origin = dev_url.empty() ? "kelo://app" : "http://localhost:1420";
  ctx.assets = assets;

  WindowConfig& main = ctx.main_window;
  main.label = "main";
  main.url = dev_url.empty() ? "kelo://app/index.html" : dev_url;
  main.title = "Kelo Code";
  main.width = 1240;
  main.height = 800;
  main.min_width = 980;
  main.min_height = 640;
  main.background = {7, 8, 16};
  main.zoom_shortcuts = false;

  ctx.main_window_operations = {
      "shell:app.version",     "shell:app.name",          "shell:dialog.open",     "shell:dialog.message",
      "shell:opener.open",     "shell:window.create",     "shell:window.focus",    "shell:process.exit",
      "shell:process.relaunch", "shell:updater.check",     "shell:updater.install",
  };
  // The braces fill the fields by position, endpoint first; both are strings, so swapping them
  // would still compile.
  ctx.updater = {K27_UPDATE_ENDPOINT, K27_UPDATE_PUBKEY};
  return ctx;
}

}  // namespace k27
