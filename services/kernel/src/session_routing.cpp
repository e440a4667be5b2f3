/*
 * Picks engine, model and account for a new session by trying rules in a fixed order; each later
 * rule runs only while the engine is still empty. The model is then filled in if the engine has a
 * catalogue, and the account is looked up from the engine. The phrase for the rule that won is
 * carried along and ends up in the reason, in English or Spanish. Nothing is stored here.
 */
#include "session_routing.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace k27 {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// UTF-8 bytes can have as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Failure invalid(const std::string& field) { return Failure{400, "invalid_field", {{"field", field}}}; }

// A company may name the default model; it wins only when it runs on the chosen engine.
std::string default_model(const RouteInputs& in, const std::string& engine) {
  // The managed section may lack any of these levels; each gap falls through to the catalogue's
  // default for the engine.
  const Json& managed = in.managed;
  auto preferred = managed.is_object() && managed.contains("models") && managed["models"].is_object()
                       ? get_string(managed["models"], "default")
                       : std::nullopt;
  auto entry = preferred ? in.models.find(*preferred) : std::nullopt;
  return entry && entry->value("engine", "") == engine ? entry->value("id", "") : in.models.default_for(engine);
}

}  // namespace

bool valid_engine(const std::string& e) {
  // "acp:" alone is refused, since it names no agent; "acp:x" passes.
  return e == "claude" || e == "codex" || e == "gemini" || (e.rfind("acp:", 0) == 0 && e.size() > 4);
}

std::variant<SessionRoute, Failure> route_session(const RouteInputs& in) {
  const Json& body = in.body;
  const bool en = in.lang == "en";
  SessionRoute route;
  std::string why;

  // The first rule that names an engine wins: the model, the engine, the text, the account.
  if (body.contains("model") && !body["model"].is_null()) {
    // A null model counts as not given, but an empty one is an error.
    auto m = get_string(body, "model");
    if (!m || m->empty()) return invalid("model");
    auto entry = in.models.find(*m);
    if (!entry) return Failure{400, "unknown_model", {{"model", *m}}};
    route.model = entry->value("id", "");
    route.engine = entry->value("engine", "claude");
    why = en ? "you chose the model" : "elegiste el modelo";
  }
  // Once a model has settled the engine, this field is not read.
  if (route.engine.empty() && body.contains("engine")) {
    auto e = get_string(body, "engine");
    if (!e || !valid_engine(*e)) return invalid("engine");
    route.engine = *e;
    why = en ? "you chose the engine" : "elegiste el motor";
  }
  if (route.engine.empty()) {
    const std::string text = lower(get_string(body, "routeText").value_or(""));
    // The order of this list decides, not the order in the text: "use claude, not gemini" picks
    // gemini.
    for (const char* e : {"gemini", "codex", "claude"}) {
      if (text.find(e) != std::string::npos) {
        route.engine = e;
        why = en ? "your message names it" : "tu mensaje lo nombra";
        break;
      }
    }
  }
  if (route.engine.empty()) {
    // The first active account in the given order wins.
    for (const auto& a : in.accounts) {
      if (a.value("status", "") == "active") {
        route.engine = a.value("engine", "claude");
        why = en ? "it is the engine of your connected account" : "es el motor de tu cuenta conectada";
        break;
      }
    }
  }
  if (route.engine.empty()) {
    route.engine = "claude";
    why = en ? "default engine" : "motor por defecto";
  }
  if (route.model.empty() && route.engine.rfind("acp:", 0) != 0) route.model = default_model(in, route.engine);

  route.account_id = "demo";
  // Runs for every rule, because the engine may have come from the request. With a codex model and
  // just a claude account connected, the id stays "demo".
  for (const auto& a : in.accounts) {
    if (a.value("engine", "") == route.engine && a.value("status", "") == "active") {
      route.account_id = a.value("id", "demo");
      break;
    }
  }

  // The function may be empty, and calling an empty std::function throws, so it is tested first.
  const bool demo = route.engine == "acp:demo" || (in.demonstration && in.demonstration(route.engine));
  route.reason =
      (demo ? (en ? "The reference kernel's demonstration agent answers (no real model runs). Route: "
                  : "Responde el agente de demostración del kernel de referencia (no corre ningún modelo real). Ruta: ")
            : (en ? "The " + route.engine + " agent answers. Route: " : "Responde el agente de " + route.engine + ". Ruta: ")) +
      route.engine + (route.model.empty() ? "" : " · " + route.model) + " — " + why + ".";
  return route;
}

}  // namespace k27
