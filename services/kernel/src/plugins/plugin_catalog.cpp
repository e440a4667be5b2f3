/*
 * Supplies the list of offered plugins, either from the config or from a built-in default, and
 * prepares it for two uses. One path strips the tool requirements before entries are shown; the
 * other reads those same requirements and looks for each program on this computer. The functions
 * keep no state, so each check reflects PATH at the time of the call.
 */
#include "plugins/plugin_catalog.h"

#include <glib.h>

namespace k27 {

namespace {

Json catalog_source(const char* folder) {
  return Json{{"kind", "marketplace"}, {"repo", "kelo-code/plugins"}, {"subdir", folder}};
}

Json default_catalog() {
  return Json::array({
      {{"id", "hyperframes"},
       {"label", "HyperFrames"},
       {"blurb", "Crea videos a partir de HTML"},
       {"description", "Enseña a tu agente a componer videos con HTML y a exportarlos."},
       {"author", "Kelo"},
       {"category", "Video"},
       {"source", catalog_source("hyperframes")},
       {"requires", Json::array({{{"id", "ffmpeg"}, {"label", "FFmpeg"}, {"bin", "ffmpeg"},
                                  {"hint", "Instálalo con el gestor de paquetes de tu sistema."},
                                  {"helpUrl", "https://ffmpeg.org/download.html"}}})}},
      {{"id", "frontend-design"},
       {"label", "Frontend design"},
       {"blurb", "Interfaces web cuidadas"},
       {"author", "Kelo"},
       {"category", "Diseño"},
       {"source", catalog_source("frontend-design")}},
      {{"id", "skill-creator"},
       {"label", "Skill creator"},
       {"blurb", "Escribe habilidades nuevas para tu agente"},
       {"author", "Kelo"},
       {"category", "Desarrollo"},
       {"source", catalog_source("skill-creator")}},
  });
}

}  // namespace

// An empty list in the config counts as a choice and gives an empty catalog; a value of another
// type falls back to the default.
Json catalog_document(const Json& config_doc) {
  if (config_doc.contains("catalog") && config_doc["catalog"].is_array()) return config_doc["catalog"];
  return default_catalog();
}

Json catalog_public(const Json& catalog) {
  Json out = Json::array();
  for (const auto& e : catalog) {
    // Works on a copy, because requirement_checks still needs "requires" in the original.
    Json c = e;
    c.erase("requires");
    out.push_back(std::move(c));
  }
  return out;
}

Json requirement_checks(const Json& entry, const std::string& lang) {
  Json out = Json::array();
  for (const auto& req : entry.value("requires", Json::array())) {
    if (!req.is_object()) continue;
    // Starts out as not found, so a program missing from PATH needs no branch of its own. The
    // label falls back to the id.
    Json check = {{"id", req.value("id", "")}, {"label", req.value("label", req.value("id", ""))},
                  {"hint", req.value("hint", "")}, {"detail", ""}, {"ok", false}};
    if (req.contains("helpUrl") && req["helpUrl"].is_string()) check["helpUrl"] = req["helpUrl"];
    const std::string bin = req.value("bin", "");
    // A name with a slash would make GLib test that path directly instead of searching PATH, so it
    // is reported as unknown, as is an empty name.
    if (bin.empty() || bin.find('/') != std::string::npos) {
      check["unknown"] = true;
    } else if (gchar* found = g_find_program_in_path(bin.c_str())) {
      check["ok"] = true;
      check["detail"] = std::string(lang == "en" ? "Found at " : "Está en ") + found;
      // GLib allocates the found path, and it is already copied into "detail" here.
      g_free(found);
    }
    out.push_back(std::move(check));
  }
  return out;
}

}  // namespace k27
