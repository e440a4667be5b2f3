// Downloads the page starts (an exported session, say) land as files in the user's download
// folder, under the name the page gave, never over an existing file.
#include <filesystem>
#include <string>

#include "shell/internals.h"

namespace k27::shell {

namespace fs = std::filesystem;

namespace {

fs::path download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return fs::path(g_get_home_dir()) / "Downloads";
}

// The page names the file; only its last component counts, so a name cannot climb out of the folder.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  while (!name.empty() && (name[0] == '.' || name[0] == ' ')) name.erase(0, 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return name.empty() ? "descarga" : name;
}

// "informe.json", then "informe (1).json", "informe (2).json", …
fs::path unused_path(const fs::path& dir, const std::string& name) {
  fs::path candidate = dir / name;
  fs::path stem = fs::path(name).stem();
  std::string ext = fs::path(name).extension().string();
  for (int n = 1; fs::exists(candidate) && n < 10000; ++n)
    candidate = dir / (stem.string() + " (" + std::to_string(n) + ")" + ext);
  return candidate;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  fs::path dir = download_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path target = unused_path(dir, safe_file_name(suggested));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target.c_str());
  return TRUE;
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
                   }),
                   nullptr);
}

}  // namespace k27::shell
