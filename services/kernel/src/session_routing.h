// Which engine, model and account a new session runs on, and the sentence that says why
// (`routeReason`). A pure function of the request, the accounts and the catalogue, so every rule
// can be checked with plain inputs.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "k27/json_util.h"
#include "models.h"
#include "outcome.h"

namespace k27 {

bool valid_engine(const std::string& engine);

struct RouteInputs {
  const Json& body;             // the create request: model, engine, routeText
  const Json& accounts;         // account records, in store order
  const ModelCatalog& models;
  const Json& managed;          // the config's `managed` section (company default model)
  const std::string& lang;
  // Whether the demonstration agent plays this engine's turns (it always does for "acp:demo");
  // the reason then says that no real model runs.
  std::function<bool(const std::string& engine)> demonstration = nullptr;
};

struct SessionRoute {
  std::string engine;
  std::string model;       // empty for engines outside the catalogue (acp:…) or without models
  std::string account_id;  // the first active account of the engine, else "demo"
  std::string reason;      // the session's routeReason
};

// The route, or the failure for a bad model or engine field.
std::variant<SessionRoute, Failure> route_session(const RouteInputs& in);

}  // namespace k27
