/*
 * Holds the fixed Spanish and English wording of plugin and marketplace failures and looks it up
 * by failure code. A code such as `plugin_not_found`, the same string the plugin service puts in
 * its outcomes, picks a pair of texts, and the language then picks one of the two. Texts come back
 * with placeholders like `{field}` or `{reason}` still in them; the service supplies those two as
 * variables of its failures.
 */
#include "plugins/plugin_messages.h"

#include <unordered_map>

namespace k27 {

namespace {

// Both pointers refer to string literals, which live as long as the program, so a text can be
// handed out without a copy and nobody frees it. Table rows fill the fields by position, so
// swapping the two would swap the languages without a compile error.
struct Text {
  const char* es;
  const char* en;
};

// The stale-review text keeps the words the web UI has always recognised ("contenido cambió",
// "informe ya no coincide"); newer clients read the code `scan_mismatch` instead.
const std::unordered_map<std::string, Text> k_texts = {
    {"third_party_disabled", {"Tu empresa solo permite plugins del catálogo revisado por Kelo.", "Your company only allows plugins from the catalog reviewed by Kelo."}},
    {"plugin_not_found", {"No encuentro ese plugin.", "That plugin is not installed."}},
    {"plugin_damaged", {"El contenido del plugin en disco no coincide con lo instalado. Reinstálalo o quítalo.", "The plugin's content on disk no longer matches what was installed. Reinstall it or remove it."}},
    {"skill_not_found", {"Ese plugin no tiene esa habilidad.", "That plugin has no such skill."}},
    {"scan_blocked", {"La revisión encontró texto oculto o engañoso en las instrucciones: no se puede instalar.", "The review found hidden or misleading text in the instructions: it cannot be installed."}},
    {"scan_not_accepted", {"La revisión encontró avisos: hay que aceptarlos antes de instalar.", "The review found warnings: they must be accepted before installing."}},
    {"scan_mismatch", {"El contenido cambió desde la revisión: el informe ya no coincide. Vuelve a revisarlo.", "The content changed since the review: the report no longer matches. Review it again."}},
    {"plugin_folder_missing", {"No encuentro la carpeta «{path}».", "Cannot find the folder \"{path}\"."}},
    {"plugin_subdir_missing", {"La carpeta «{subdir}» no existe dentro del proyecto.", "The folder \"{subdir}\" does not exist inside the project."}},
    {"plugin_manifest_invalid", {"La descripción del plugin no es válida ({field}).", "The plugin's description is not valid ({field})."}},
    {"plugin_too_large", {"El plugin es demasiado grande para revisarlo.", "The plugin is too large to review."}},
    {"scan_failed", {"No pude leer el contenido: {reason}", "Could not read the content: {reason}"}},
    {"fetch_failed", {"No pude descargar el proyecto: {reason}", "Could not download the project: {reason}"}},
    {"fetch_timeout", {"La descarga del proyecto tardó demasiado.", "Downloading the project took too long."}},
    {"git_missing", {"Falta git en este equipo.", "git is missing on this computer."}},
    {"marketplace_not_found", {"No encuentro ese marketplace.", "That marketplace does not exist."}},
    {"marketplace_builtin", {"El catálogo de Kelo no se puede quitar ni actualizar.", "The Kelo catalog cannot be removed or refreshed."}},
    {"marketplace_index_missing", {"El proyecto no publica un catálogo de plugins (.claude-plugin/marketplace.json).", "The project publishes no plugin catalog (.claude-plugin/marketplace.json)."}},
    {"marketplace_index_invalid", {"El catálogo de plugins del proyecto no es válido.", "The project's plugin catalog is not valid."}},
    {"catalog_entry_not_found", {"Ese plugin no está en el catálogo.", "That plugin is not in the catalog."}},
};

}  // namespace

// A code without a row gives nullptr, which a caller has to test before making a std::string of
// it; `internal_error`, which install() can report, is one such code.
const char* plugin_message(const std::string& lang, const std::string& code) {
  auto it = k_texts.find(code);
  if (it == k_texts.end()) return nullptr;
  // Spanish is the default: "es", "fr", "EN" and an empty language all get it, since the
  // comparison with "en" is exact.
  return lang == "en" ? it->second.en : it->second.es;
}

}  // namespace k27
