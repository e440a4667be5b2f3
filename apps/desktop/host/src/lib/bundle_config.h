// The application context: the fixed, build-time description of the application that the host
// hands to its shell once at start-up. Data, not behaviour.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/assets.h"

namespace k27 {

struct Rgb {
  std::uint8_t r, g, b;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  Rgb background{255, 255, 255};
  bool zoom_shortcuts = true;
};

struct UpdaterConfig {
  std::string endpoint;    // the signed update feed
  std::string public_key;  // minisign public key, Base64 of the key file
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string scheme;       // our own URL scheme, "kelo"
  std::string origin;       // the origin our pages are served from
  WindowConfig main_window;
  std::span<const EmbeddedAsset> assets;
  // Shell operations granted by the one capability, to the window labelled "main" only.
  std::vector<std::string> main_window_operations;
  UpdaterConfig updater;
};

inline constexpr int k_chat_window_width = 920;
inline constexpr int k_chat_window_height = 720;
inline constexpr int k_panel_window_width = 1140;
inline constexpr int k_panel_window_height = 800;

// Fails when the embedded web UI has no page to show.
std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets);

}  // namespace k27
