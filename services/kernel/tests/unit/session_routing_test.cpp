// The rules that pick a new session's engine, model and account, as one table.
#include <gtest/gtest.h>

#include "session_routing.h"

namespace k27 {
namespace {

// Builds an account that routing may use; rows that need an unusable one spell out another status.
Json active(const char* id, const char* engine) { return {{"id", id}, {"engine", engine}, {"status", "active"}}; }

// The rows fix an order of precedence: a chosen model, a chosen engine, an engine named in the
// text, the first active account, and last the default engine. The account is then looked up for
// the engine that won, and "demo" is used when no active account matches.
TEST(SessionRouting, PicksEngineModelAccountAndSaysWhy) {
  struct Row {
    const char* name;
    Json body;
    Json accounts = Json::array();
    Json managed = Json::object();
    std::string lang = "en";
    // Expected route, or the failure's code and field.
    std::string engine, model, account, reason_tail;
    // Empty by default, so a row that expects a route can leave both out; a non-empty code marks a
    // row that expects a failure.
    std::string code = "", field = "";
  };
  // In the row with three accounts, a0 is skipped because it has expired, so a1 decides both the
  // engine, codex, and the account, although a2 is active too. The company's default model is used
  // only if it belongs to the engine already picked: it applies on claude and is passed over on
  // codex.
  const Row rows[] = {
      {"nothing to go on: the default engine and its balanced model", Json::object(), {}, {}, "en",
       "claude", "claude-sonnet-4-5", "demo", "Route: claude · claude-sonnet-4-5 — default engine."},
      {"the reason follows the language", Json::object(), {}, {}, "es",
       "claude", "claude-sonnet-4-5", "demo", "Ruta: claude · claude-sonnet-4-5 — motor por defecto."},
      {"a chosen model wins over the text", {{"model", "gemini-2.5-pro"}, {"routeText", "usa claude"}}, {}, {}, "en",
       "gemini", "gemini-2.5-pro", "demo", "Route: gemini · gemini-2.5-pro — you chose the model."},
      {"a model alias resolves to its id", {{"model", "opus"}}, {}, {}, "en",
       "claude", "claude-opus-4-1", "demo", "— you chose the model."},
      {"a model's engine wins over the engine field, which is then not read",
       {{"model", "gpt-5"}, {"engine", 7}}, {}, {}, "en", "codex", "gpt-5", "demo", "— you chose the model."},
      {"a null model counts as none", {{"model", nullptr}, {"engine", "codex"}}, {}, {}, "en",
       "codex", "gpt-5-codex", "demo", "Route: codex · gpt-5-codex — you chose the engine."},
      {"an engine outside the catalogue has no model", {{"engine", "acp:goose"}}, {}, {}, "en",
       "acp:goose", "", "demo", "Route: acp:goose — you chose the engine."},
      {"the text names an engine, in any case", {{"routeText", "Ask GEMINI about it"}}, {}, {}, "en",
       "gemini", "gemini-2.5-flash", "demo", "— your message names it."},
      {"gemini, then codex, then claude when the text names several", {{"routeText", "claude or codex?"}}, {}, {}, "en",
       "codex", "gpt-5-codex", "demo", "— your message names it."},
      {"the text wins over a connected account", {{"routeText", "claude"}}, {active("a1", "codex")}, {}, "en",
       "claude", "claude-sonnet-4-5", "demo", "— your message names it."},
      {"the first active account's engine, and that account",
       Json::object(), {{{"id", "a0"}, {"engine", "gemini"}, {"status", "expired"}}, active("a1", "codex"), active("a2", "claude")},
       {}, "en", "codex", "gpt-5-codex", "a1", "— it is the engine of your connected account."},
      {"an engine chosen by hand takes the active account of that engine",
       {{"engine", "claude"}}, {active("a1", "codex"), active("a2", "claude")}, {}, "en",
       "claude", "claude-sonnet-4-5", "a2", "— you chose the engine."},
      {"an inactive account is never used", {{"engine", "codex"}}, {{{"id", "a1"}, {"engine", "codex"}, {"status", "expired"}}},
       {}, "en", "codex", "gpt-5-codex", "demo", "— you chose the engine."},
      {"the company's default model on the chosen engine", Json::object(), {}, {{"models", {{"default", "opus"}}}}, "en",
       "claude", "claude-opus-4-1", "demo", "Route: claude · claude-opus-4-1 — default engine."},
      {"the company's default model on another engine is not used", {{"engine", "codex"}}, {},
       {{"models", {{"default", "claude-opus-4-1"}}}}, "en", "codex", "gpt-5-codex", "demo", "— you chose the engine."},
      {"the company's default never overrides a chosen model", {{"model", "haiku"}}, {},
       {{"models", {{"default", "claude-opus-4-1"}}}}, "en", "claude", "claude-haiku-4-5", "demo", "— you chose the model."},
      {"empty model", {{"model", ""}}, {}, {}, "en", "", "", "", "", "invalid_field", "model"},
      {"model not a string", {{"model", 3}}, {}, {}, "en", "", "", "", "", "invalid_field", "model"},
      {"model not in the catalogue", {{"model", "nope"}}, {}, {}, "en", "", "", "", "", "unknown_model", ""},
      {"unknown engine", {{"engine", "vim"}}, {}, {}, "en", "", "", "", "", "invalid_field", "engine"},
      {"acp engine without a name", {{"engine", "acp:"}}, {}, {}, "en", "", "", "", "", "invalid_field", "engine"},
      {"null engine", {{"engine", nullptr}}, {}, {}, "en", "", "", "", "", "invalid_field", "engine"},
  };
  const ModelCatalog models;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The callback says yes for every engine, and with it each reason is expected to mention the
    // demonstration agent. The next test leaves it out and gets a different opening for codex.
    auto routed = route_session(RouteInputs{r.body, r.accounts, models, r.managed, r.lang, [](const std::string&) { return true; }});
    if (!r.code.empty()) {
      // get_if gives null when the result holds the other alternative, so the ASSERT has to come
      // before the pointer is used.
      const auto* failure = std::get_if<Failure>(&routed);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status, 400);
      EXPECT_EQ(failure->code, r.code);
      // The unknown model row expects no field, and the lookup is skipped because at() throws on a
      // missing key.
      if (!r.field.empty()) {
        EXPECT_EQ(failure->vars.at("field"), r.field);
      }
      continue;
    }
    const auto* route = std::get_if<SessionRoute>(&routed);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->engine, r.engine);
    EXPECT_EQ(route->model, r.model);
    EXPECT_EQ(route->account_id, r.account);
    const std::string& reason = route->reason;
    // Compares only the end of the reason, so a row may give the whole route sentence or just its
    // last clause. The size is checked first: with a reason shorter than the tail, the unsigned
    // subtraction would wrap round and compare would throw.
    EXPECT_TRUE(reason.size() >= r.reason_tail.size() &&
                reason.compare(reason.size() - r.reason_tail.size(), r.reason_tail.size(), r.reason_tail) == 0)
        << reason;
    EXPECT_NE(reason.find(r.lang == "en" ? "demonstration agent" : "agente de demostración"), std::string::npos)
        << "the reason says no real model runs: " << reason;
  }
}

// Without the callback, codex is said to answer by itself, while the demo engine still gets the
// demonstration wording.
TEST(SessionRouting, TheReasonNamesTheAgentThatAnswers) {
  ModelCatalog models;
  const Json none = Json::array(), managed = Json::object();
  const std::string lang = "en";
  auto reason = [&](const Json& body) {
    auto routed = route_session(RouteInputs{body, none, models, managed, lang});
    // std::get throws if routing failed, which fails the test instead of returning an empty
    // reason.
    return std::get<SessionRoute>(routed).reason;
  };
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(reason({{"engine", "codex"}}).rfind("The codex agent answers. Route: codex", 0), 0u);
  EXPECT_NE(reason({{"engine", "acp:demo"}}).find("demonstration agent"), std::string::npos);
}

}  // namespace
}  // namespace k27
