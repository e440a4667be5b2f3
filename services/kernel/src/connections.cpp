#include "connections.h"

#include <regex>
#include <set>

#include "k27/clock.h"
#include "kernel.h"

namespace k27 {

std::string check_env_name(const std::string& name) {
  static const std::regex valid("^[A-Z_][A-Z0-9_]*$");
  if (name.empty() || name.size() > 128 || !std::regex_match(name, valid)) return "invalid_env_name";
  static const std::set<std::string> reserved = {
      "PATH", "HOME", "USER", "LOGNAME", "SHELL", "PWD", "OLDPWD", "TERM", "TMPDIR", "LANG", "IFS", "ENV",
      "BASH_ENV", "CDPATH", "PS1", "PS4", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "GLOBIGNORE",
      "NODE_OPTIONS", "NODE_PATH", "NODE_EXTRA_CA_CERTS", "NPM_CONFIG_PREFIX",
      "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONINSPECT", "PYTHONEXECUTABLE",
      "PERL5LIB", "PERL5OPT", "PERLLIB", "RUBYOPT", "RUBYLIB", "GEM_PATH", "GEM_HOME",
      "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "CLASSPATH",
      "GIT_SSH", "GIT_SSH_COMMAND", "GIT_EXEC_PATH", "GIT_CONFIG_GLOBAL", "GIT_ASKPASS", "SSH_ASKPASS",
      "SSH_AUTH_SOCK", "EDITOR", "VISUAL", "PAGER", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
      "TMUX", "TMUX_TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
      "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE",
      "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  if (reserved.count(name)) return "forbidden_env_name";
  for (const char* prefix : {"LD_", "DYLD_", "K27_", "GCONV_", "MALLOC_", "BASH_FUNC_", "GIO_", "GTK_", "GDK_"}) {
    if (name.rfind(prefix, 0) == 0) return "forbidden_env_name";
  }
  return {};
}

Json ConnectionService::providers() {
  auto var = [](const char* name, const char* label, const char* hint, const char* placeholder, bool secret) {
    return Json{{"name", name}, {"label", label}, {"hint", hint}, {"placeholder", placeholder}, {"secret", secret}};
  };
  return Json::array({
      {{"id", "github"},
       {"label", "GitHub"},
       {"blurb", "Repositorios, issues y pull requests."},
       {"steps", {"Abre la página de tokens de GitHub.", "Crea un token con acceso a los repositorios que necesites.",
                  "Pégalo aquí."}},
       {"helpUrl", "https://github.com/settings/tokens"},
       {"helpLabel", "Crear token de GitHub"},
       {"vars", {var("GITHUB_TOKEN", "Token", "Token personal de GitHub", "ghp_…", true)}}},
      {{"id", "linear"},
       {"label", "Linear"},
       {"blurb", "Tareas y proyectos de Linear."},
       {"steps", {"En Linear, abre Settings → API.", "Crea una clave personal.", "Pégala aquí."}},
       {"helpUrl", "https://linear.app/settings/api"},
       {"helpLabel", "Crear clave de Linear"},
       {"vars", {var("LINEAR_API_KEY", "Clave de API", "Clave personal de Linear", "lin_api_…", true)}}},
      {{"id", "sentry"},
       {"label", "Sentry"},
       {"blurb", "Errores y rendimiento de tus aplicaciones."},
       {"steps", {"En Sentry, crea un token de autenticación.", "Copia también el slug de tu organización."}},
       {"helpUrl", "https://sentry.io/settings/account/api/auth-tokens/"},
       {"helpLabel", "Crear token de Sentry"},
       {"vars", {var("SENTRY_AUTH_TOKEN", "Token", "Token de autenticación", "sntrys_…", true),
                 var("SENTRY_ORG", "Organización", "Slug de la organización", "mi-empresa", false)}}},
      {{"id", "postgres"},
       {"label", "PostgreSQL"},
       {"blurb", "Una base de datos PostgreSQL."},
       {"steps", {"Copia la URL de conexión de tu base de datos."}},
       {"helpUrl", "https://www.postgresql.org/docs/current/libpq-connect.html#LIBPQ-CONNSTRING"},
       {"helpLabel", "Formato de la URL"},
       {"vars", {var("DATABASE_URL", "URL de conexión", "postgres://usuario:clave@host/base", "postgres://…", true)}}},
      {{"id", "custom"},
       {"label", "Variables propias"},
       {"blurb", "Cualquier variable de entorno que tus herramientas necesiten."},
       {"steps", {"Escribe el nombre de cada variable (en mayúsculas) y su valor."}},
       {"helpUrl", ""},
       {"helpLabel", ""},
       {"vars", Json::array()}},
  });
}

Json ConnectionService::list() {
  Json out = Json::array();
  for (auto& c : m_kernel.store.all("connections")) out.push_back(std::move(c));
  return out;
}

std::optional<Json> ConnectionService::find(const std::string& id) {
  for (auto& c : m_kernel.store.all("connections"))
    if (c.value("id", "") == id) return c;
  return std::nullopt;
}

Outcome ConnectionService::create(const Json& body) {
  auto provider_id = get_string(body, "provider");
  if (!provider_id) return Outcome::invalid("provider");
  Json provider;
  for (const auto& p : providers())
    if (p["id"] == *provider_id) provider = p;
  if (provider.is_null()) return Outcome::fail(400, "unknown_provider");
  if (!body.contains("values") || !body["values"].is_object()) return Outcome::invalid("values");

  Json values = Json::object();
  for (const auto& [name, value] : body["values"].items()) {
    if (!value.is_string()) return Outcome::invalid("values." + name);
    if (std::string code = check_env_name(name); !code.empty()) return Outcome::fail(400, code, {{"name", name}});
    const std::string v = value.get<std::string>();
    if (v.size() > 16384 || v.find('\0') != std::string::npos) return Outcome::invalid("values." + name);
    values[name] = v;
  }
  if (*provider_id == "custom") {
    if (values.empty()) return Outcome::invalid("values");
  } else {
    Json known = Json::object();
    for (const auto& var : provider["vars"]) {
      const std::string name = var["name"];
      if (!values.contains(name) || values[name].get<std::string>().empty())
        return Outcome::fail(400, "missing_value", {{"name", name}});
      known[name] = values[name];
    }
    values = known;
  }
  std::string label = get_string(body, "label").value_or("");
  if (label.find_first_not_of(" \t") == std::string::npos) label = provider["label"];
  const std::string id = new_id();
  Json env_names = Json::array();
  for (const auto& [name, v] : values.items()) env_names.push_back(name);
  Json record = {{"id", id}, {"provider", *provider_id}, {"label", label}, {"status", "active"},
                 {"envNames", env_names}, {"createdAt", now_ms()}};
  if (auto instructions = get_string(body, "instructions"); instructions && !instructions->empty())
    record["instructions"] = *instructions;
  if (!m_kernel.secrets.set("connection:" + id, values)) return Outcome::fail(500, "internal_error");
  m_kernel.store.put("connections", id, record["createdAt"], record);
  return Outcome::of(record);
}

Outcome ConnectionService::patch(const std::string& id, const Json& body) {
  auto record = find(id);
  if (!record) return Outcome::fail(404, "connection_not_found");
  if (!body.is_object()) return Outcome::invalid("body");
  if (body.contains("label")) {
    auto label = get_string(body, "label");
    if (!label || label->find_first_not_of(" \t") == std::string::npos) return Outcome::invalid("label");
    (*record)["label"] = *label;
  }
  if (body.contains("instructions")) {
    if (body["instructions"].is_null()) record->erase("instructions");
    else if (auto text = get_string(body, "instructions")) {
      if (text->empty()) record->erase("instructions");
      else (*record)["instructions"] = *text;
    } else {
      return Outcome::invalid("instructions");
    }
  }
  m_kernel.store.put("connections", id, record->value("createdAt", int64_t{0}), *record);
  return Outcome::of(*record);
}

Outcome ConnectionService::remove(const std::string& id) {
  if (!find(id)) return Outcome::fail(404, "connection_not_found");
  m_kernel.store.remove("connections", id);
  m_kernel.secrets.erase("connection:" + id);
  return Outcome::of(Json{{"ok", true}});
}

}  // namespace k27
