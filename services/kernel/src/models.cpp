/*
 * Holds the list of models as JSON and answers lookups on it: by id or alias, by engine for a
 * default, and by tier for a price. The list starts from a built-in set, can be swapped whole, and
 * goes back to that set on reset. Company restrictions are applied to a copy while listing, so
 * they do not affect lookups, defaults or prices.
 */
#include "models.h"

namespace k27 {

namespace {
// Order matters: default_for takes the first match within an engine. Models without "efforts"
// carry no effort list at all, and the two lists differ by engine.
Json builtin_models() {
  const Json efforts = Json::array({"low", "medium", "high", "xhigh", "max"});
  const Json reasoning = Json::array({"low", "medium", "high"});
  return Json::array({
      {{"id", "claude-opus-4-1"}, {"label", "Claude Opus 4.1"}, {"engine", "claude"}, {"tier", "max"}, {"aliases", {"opus"}}, {"efforts", efforts}},
      {{"id", "claude-sonnet-4-5"}, {"label", "Claude Sonnet 4.5"}, {"engine", "claude"}, {"tier", "balanced"}, {"aliases", {"sonnet"}}, {"efforts", efforts}},
      {{"id", "claude-haiku-4-5"}, {"label", "Claude Haiku 4.5"}, {"engine", "claude"}, {"tier", "fast"}, {"aliases", {"haiku"}}},
      {{"id", "gpt-5-codex"}, {"label", "GPT-5 Codex"}, {"engine", "codex"}, {"tier", "balanced"}, {"aliases", {"codex"}}, {"efforts", reasoning}},
      {{"id", "gpt-5"}, {"label", "GPT-5"}, {"engine", "codex"}, {"tier", "max"}, {"aliases", Json::array()}, {"efforts", reasoning}},
      {{"id", "gpt-5-mini"}, {"label", "GPT-5 mini"}, {"engine", "codex"}, {"tier", "fast"}, {"aliases", Json::array()}},
      {{"id", "gemini-2.5-pro"}, {"label", "Gemini 2.5 Pro"}, {"engine", "gemini"}, {"tier", "max"}, {"aliases", {"pro"}}},
      {{"id", "gemini-2.5-flash"}, {"label", "Gemini 2.5 Flash"}, {"engine", "gemini"}, {"tier", "balanced"}, {"aliases", {"flash"}}},
      {{"id", "gemini-2.5-flash-lite"}, {"label", "Gemini 2.5 Flash-Lite"}, {"engine", "gemini"}, {"tier", "fast"}, {"aliases", {"flash-lite"}}},
  });
}
}  // namespace

ModelCatalog::ModelCatalog() : m_models(builtin_models()) {}

// The new list is taken as it is, with no merge and no check; each lookup supplies fallbacks for
// missing keys.
void ModelCatalog::replace(Json models) { m_models = std::move(models); }
void ModelCatalog::reset() { m_models = builtin_models(); }

// A company list that is absent or not an array restricts nothing, while an empty array marks each
// model unavailable. Restricted models stay in the answer.
Json ModelCatalog::list(const Json& managed) const {
  Json out = m_models;
  const Json allowed = managed.is_object() && managed.contains("models") && managed["models"].is_object()
                           ? managed["models"].value("allowed", Json())
                           : Json();
  if (allowed.is_array()) {
    for (auto& m : out) {
      // Compares ids alone, so "opus" in the company list does not allow claude-opus-4-1.
      bool ok = std::find(allowed.begin(), allowed.end(), m.value("id", "")) != allowed.end();
      if (!ok) m["available"] = false;
    }
  }
  return out;
}

// Ids are searched through the whole list before aliases, so an alias can never hide another
// model's real id. The result is a copy.
std::optional<Json> ModelCatalog::find(const std::string& id) const {
  for (const auto& m : m_models) {
    if (m.value("id", "") == id) return m;
  }
  for (const auto& m : m_models) {
    for (const auto& a : m.value("aliases", Json::array()))
      if (a == id) return m;
  }
  return std::nullopt;
}

// Without a balanced model the engine's first one serves; an engine with no models gives an empty
// string.
std::string ModelCatalog::default_for(const std::string& engine) const {
  std::string any;
  for (const auto& m : m_models) {
    if (m.value("engine", "") != engine) continue;
    if (m.value("tier", "") == "balanced") return m.value("id", "");
    if (any.empty()) any = m.value("id", "");
  }
  return any;
}

std::pair<double, double> ModelCatalog::prices(const std::string& model_id) const {
  auto m = find(model_id);
  // Unknown models and unknown tiers are charged as balanced: a million input tokens and 200,000
  // output tokens cost 3 + 3 = 6 USD.
  std::string tier = m ? m->value("tier", "balanced") : "balanced";
  if (tier == "max") return {15.0, 75.0};
  if (tier == "fast") return {0.8, 4.0};
  return {3.0, 15.0};
}

}  // namespace k27
