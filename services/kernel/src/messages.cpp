/*
 * Turns a failure code into one sentence in Spanish or English and fills in its placeholders. A
 * fixed table maps codes to pairs of texts. The lookup tries that table first, then asks
 * plugin_message for codes the table lacks, and finally hands back the bare code, so a caller gets
 * something to show even for a code nobody has written a text for. The chosen text is copied into
 * a string before substitution, which leaves the shared table untouched from call to call. Nothing
 * has to be set up before the first call.
 */
#include "messages.h"

#include <unordered_map>

#include "plugins/plugin_messages.h"

namespace k27 {

namespace {

// Both pointers refer to string literals in the table below, which live as long as the program, so
// nothing here owns or frees them. Both languages must be given for each code: a missing second
// literal would leave a null pointer, and building a std::string from null is undefined.
struct Text {
  const char* es;
  const char* en;
};

// Keys are the codes that callers pass around as failure codes, so renaming one here without its
// callers makes the user see the raw code. Placeholder names must match in both languages and must
// equal the names the callers put in vars. A dollar sign before a brace is plain text: "${spent}"
// with spent = 5 becomes "$5". A code listed twice would keep just one of its entries.
const std::unordered_map<std::string, Text>& table() {
  // Built on the first call and kept for the rest of the run. C++ guarantees that concurrent first
  // calls build it once, and having it inside the function lets other static initialisers call
  // message without depending on the order in which source files are initialised.
  static const std::unordered_map<std::string, Text> t = {
      {"unauthorized", {"Falta el token del kernel o no es válido.", "The kernel token is missing or invalid."}},
      {"host_forbidden", {"El kernel solo atiende en 127.0.0.1 o localhost.", "The kernel only answers on 127.0.0.1 or localhost."}},
      {"origin_forbidden", {"Este origen no puede hablar con el kernel.", "This origin may not talk to the kernel."}},
      {"body_too_large", {"La petición es demasiado grande.", "The request is too large."}},
      {"not_found", {"No existe esa ruta en el kernel.", "The kernel has no such path."}},
      {"method_not_allowed", {"Esa ruta no admite este método.", "That path does not accept this method."}},
      {"internal_error", {"El kernel tuvo un error interno.", "The kernel hit an internal error."}},
      {"bad_json", {"El cuerpo de la petición no es JSON válido.", "The request body is not valid JSON."}},
      {"invalid_field", {"Valor no válido en «{field}».", "Invalid value for \"{field}\"."}},
      {"read_only_field", {"«{field}» no se puede cambiar desde aquí.", "\"{field}\" cannot be changed here."}},
      {"token_prefix", {"El token debe empezar por «{prefix}».", "The token must begin with \"{prefix}\"."}},
      {"relay_managed", {"Tu empresa gestiona el acceso remoto de este equipo.", "Your company manages remote access on this computer."}},
      {"central_unreachable", {"No pude hablar con el servicio central.", "Could not reach the central service."}},
      {"enroll_refused", {"El servicio central no aceptó el token: {reason}", "The central service did not accept the token: {reason}"}},
      {"unknown_field", {"No conozco el ajuste «{field}».", "Unknown setting \"{field}\"."}},
      {"session_not_found", {"No encuentro esa sesión.", "That session does not exist."}},
      {"session_not_live", {"La sesión ya no está activa: el agente perdió su contexto. Abre una nueva.", "The session is no longer live: the agent lost its context. Start a new one."}},
      {"no_running_turn", {"No hay ningún turno en curso al que añadir la indicación.", "No turn is running to steer."}},
      {"approval_not_found", {"Esa aprobación no existe o ya se decidió.", "That approval does not exist or was already decided."}},
      {"budget_exceeded", {"Se alcanzó el tope de gasto ({scope}: ${spent} de ${cap}).", "The spending cap was reached ({scope}: ${spent} of ${cap})."}},
      {"turn_limit_reached", {"Se alcanzó el máximo de turnos ({scope}: {spent} de {cap}).", "The turn limit was reached ({scope}: {spent} of {cap})."}},
      {"unknown_model", {"No conozco el modelo «{model}».", "Unknown model \"{model}\"."}},
      {"invalid_effort", {"El modelo no admite ese nivel de esfuerzo.", "The model does not accept that effort."}},
      {"account_not_found", {"No encuentro esa cuenta.", "That account does not exist."}},
      {"job_not_found", {"No encuentro ese proceso.", "That job does not exist."}},
      {"api_key_required", {"Falta la clave de API.", "The API key is missing."}},
      {"api_key_invalid", {"La clave de API no parece válida.", "The API key does not look valid."}},
      {"code_not_expected", {"Este inicio de sesión no espera ningún código ahora.", "This login is not waiting for a code."}},
      {"code_invalid", {"El código no coincide con el que mostró la página de inicio de sesión.", "The code does not match the one the login page showed."}},
      {"login_cancelled", {"Se canceló el inicio de sesión.", "The login was cancelled."}},
      {"desktop_denied", {"No se aprobó la acción en tu equipo.", "The action on your computer was not approved."}},
      {"desktop_failed", {"La acción en tu equipo falló: {reason}", "The action on your computer failed: {reason}"}},
      {"desktop_unavailable", {"No encuentro «{program}» en este equipo.", "\"{program}\" is not available on this computer."}},
      {"shortcut_not_found", {"No encuentro el atajo «{name}».", "The shortcut \"{name}\" does not exist."}},
      {"managed_full_trust", {"En un equipo de empresa el permiso total lo decide tu empresa.", "On a company machine, full trust is decided by your company."}},
      {"unknown_provider", {"No conozco ese tipo de conexión.", "Unknown connection provider."}},
      {"missing_value", {"Falta el valor de {name}.", "The value of {name} is missing."}},
      {"invalid_env_name", {"«{name}» no es un nombre de variable válido (A-Z, 0-9 y _, sin empezar por cifra).", "\"{name}\" is not a valid variable name (A-Z, 0-9 and _, not starting with a digit)."}},
      {"forbidden_env_name", {"La variable «{name}» está reservada por el sistema y no se puede usar.", "The variable \"{name}\" is reserved by the system and cannot be used."}},
      {"connection_not_found", {"No encuentro esa conexión.", "That connection does not exist."}},
      {"attachment_too_large", {"El archivo es demasiado grande.", "The file is too large."}},
      {"not_a_regular_file", {"Eso no es un archivo normal.", "That is not a regular file."}},
      {"file_not_found", {"No encuentro ese archivo.", "That file does not exist."}},
      {"path_not_absolute", {"La ruta debe ser absoluta.", "The path must be absolute."}},
      {"attachment_failed", {"No pude guardar el archivo.", "Could not store the file."}},
      {"window_not_found", {"No conozco esa ventana de terminal.", "Unknown terminal window."}},
      {"agent_not_installed", {"El agente de {engine} no está instalado: falta el programa «{command}». Instálalo desde Configuración (paquete npm {package}) o indica otro en la clave «agents» del archivo de configuración.", "The {engine} agent is not installed: the program \"{command}\" is missing. Install it from Setup (npm package {package}) or name another under the \"agents\" key of the config file."}},
      {"agent_program_missing", {"No puedo arrancar el agente de {engine}: el programa «{command}» no está instalado o no está en el PATH.", "The {engine} agent cannot start: the program \"{command}\" is not installed or not in PATH."}},
      {"agent_not_configured", {"Ningún agente atiende al motor «{engine}»: añádelo a la clave «agents» del archivo de configuración.", "No agent serves the engine \"{engine}\": add it under the \"agents\" key of the config file."}},
      {"agent_broken", {"El agente falló: {reason}.", "The agent failed: {reason}."}},
      {"turn_timeout", {"El turno superó el tiempo máximo ({sec} s).", "The turn ran past its time limit ({sec} s)."}},
      {"unknown_dep", {"No sé instalar «{dep}».", "Don't know how to install \"{dep}\"."}},
      {"install_failed", {"La instalación falló: {reason}", "The installation failed: {reason}"}},
      {"install_verify_failed", {"Se instaló, pero «{dep} --version» no responde.", "Installed, but \"{dep} --version\" does not answer."}},
      {"invalid_preset", {"Preajuste de permisos desconocido.", "Unknown permission preset."}},
      {"script_invalid", {"Guion no válido: {reason}", "Invalid script: {reason}"}},
      {"invalid_regex", {"La expresión regular no es válida.", "The regular expression is invalid."}},
      {"approval_timeout", {"Nadie respondió a tiempo: se rechazó.", "Nobody answered in time: denied."}},
      {"tts_failed", {"No pude sintetizar la voz.", "Could not synthesise the speech."}},
      {"stt_failed", {"No pude reconocer el audio.", "Could not recognise the audio."}},
  };
  // The reference stays valid for the whole run, and the map is const, so iterators and text
  // pointers taken from it do not go stale.
  return t;
}

}  // namespace

// Never reports an error: an unknown code, a missing variable or an unneeded one all still give a
// string. A placeholder with no matching entry in vars stays visible in the text as "{field}", and
// an entry whose placeholder does not occur in the text has no effect. Callers therefore have to
// supply each name used by the text of the code they pass.
std::string message(const std::string& lang, const std::string& code, const std::map<std::string, std::string>& vars) {
  auto it = table().find(code);
  // Asked only when the table misses, so a code present in both places takes its text from the
  // table. The language goes along because this lookup returns one finished text, not a pair to
  // choose from.
  const char* plugin_text = it == table().end() ? plugin_message(lang, code) : nullptr;
  // Past this line at least one source has a text: either the iterator is valid or plugin_text is
  // not null. The next line depends on that. The code is returned as it came, without looking at
  // vars.
  if (it == table().end() && !plugin_text) return code;
  // The iterator is dereferenced only when plugin_text is null, which the check above ties to a
  // table hit; testing in another order could dereference end(). For table texts just the exact
  // string "en" selects English, so "es", an empty language or something like "en-US" gives
  // Spanish.
  std::string text = plugin_text ? plugin_text : lang == "en" ? it->second.en : it->second.es;
  for (const auto& [name, value] : vars) {
    // The braces are part of the search key, so a variable called "name" replaces "{name}" but
    // leaves the ordinary word "name" in a sentence alone.
    const std::string key = "{" + name + "}";
    // Replaces each occurrence, and resumes after the inserted value instead of at its start.
    // Without that step a value containing its own placeholder, such as field = "{field}", would
    // be found again forever. For invalid_field in English with field = "port", the key is found
    // at 19, its 7 characters become 4, and the next search starts at 23.
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
      text.replace(pos, key.size(), value);
    }
  }
  return text;
}

}  // namespace k27
