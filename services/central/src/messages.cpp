/*
 * Turns a failure code into the Spanish text users read and wraps it in an HTTP answer. Both
 * answer builders go through the same lookup and differ in the body they produce; only one of them
 * takes values for the placeholders. A code missing from the table is not an error: the code
 * itself becomes the text.
 */
#include "messages.h"

namespace k27 {

namespace {

// Built on the first call and kept until the process ends, so a static initialiser elsewhere
// cannot reach it too early. The names in braces must match the keys callers pass in vars.
const std::map<std::string, std::string>& texts() {
  static const std::map<std::string, std::string> table = {
      {"bad_json", "la petición no es JSON válido"},
      {"machine_offline", "La máquina no está conectada"},
      {"machine_not_found", "no encuentro esa máquina entre las tuyas"},
      {"relay_failed", "la máquina dejó de responder a mitad de la petición"},
      {"path_refused", "esa ruta no se puede pedir a la máquina"},
      {"machine_credential", "la credencial de esta máquina no es válida; vuelve a conectarla"},
      {"invalid_field", "falta el campo {field} o no es válido"},
      {"bad_credentials", "email o contraseña incorrectos"},
      {"too_many_attempts", "demasiados intentos; espera {minutes} min y vuelve a probar"},
      {"unauthorized", "sesión inválida o caducada; vuelve a entrar"},
      {"token_invalid", "token inválido, caducado o ya usado"},
      {"token_prefix", "el token debe empezar por {prefix}"},
      {"password_too_short", "la contraseña necesita al menos {min} caracteres"},
      {"password_too_long", "la contraseña es demasiado larga"},
      {"current_password_required", "escribe tu contraseña actual para cambiarla"},
      {"current_password_wrong", "la contraseña actual no es correcta"},
      {"invite_invalid", "código de invitación inválido o ya usado"},
      {"email_invalid", "ese email no parece válido"},
      {"email_taken", "ya existe una cuenta con ese email"},
      {"internal_error", "error interno del central; prueba de nuevo"},
      {"not_found", "no existe"},
      {"forbidden", "no tienes permiso para esto"},
      {"org_required", "indica la empresa (org)"},
      {"bad_id", "el identificador {field} no es válido"},
      {"unknown_provider", "proveedor desconocido"},
      {"not_prepaid", "esta empresa no es de prepago"},
      {"not_self", "no puedes cambiar tu propio acceso al panel"},
      {"invite_closed", "esa invitación ya se usó o se revocó"},
      {"unknown_model", "modelo desconocido: {model}"},
      {"method_not_allowed", "método no permitido"},
      {"host_forbidden", "nombre de servidor no permitido"},
      {"origin_forbidden", "origen no permitido"},
      {"body_too_large", "la petición es demasiado grande"},
  };
  return table;
}

}  // namespace

std::string central_message(const std::string& code, const std::map<std::string, std::string>& vars) {
  auto it = texts().find(code);
  // Copied, because the replacements below edit the string and the shared table must stay as it
  // is.
  std::string text = it == texts().end() ? code : it->second;
  for (const auto& [name, value] : vars) {
    const std::string mark = "{" + name + "}";
    // For password_too_short with min = 8, "{min}" becomes "8". The search resumes after the
    // inserted value: a value containing its own mark would otherwise be expanded forever. A
    // placeholder without an entry in vars stays in the text.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

HttpResponse relay_error(int status, const std::string& code) {
  // No vars go in, so a text with a placeholder would come out unfilled; codes like that need
  // central_error.
  return HttpResponse::error(status, code, central_message(code));
}

HttpResponse central_error(int status, const std::string& code, const std::map<std::string, std::string>& vars) {
  return HttpResponse::json(status, Json{{"error", central_message(code, vars)}, {"code", code}});
}

}  // namespace k27
