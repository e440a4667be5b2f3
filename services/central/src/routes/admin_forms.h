// The forms the panels send, read and checked in one place: a new user, a provider key,
// directives, a work secret; and the once-shown first password made for a new user.
#pragma once

#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "routes/routes.h"

namespace k27 {

using ProviderList = std::array<std::string_view, 4>;

// Providers whose keys reach people's machines, and those the gateway holds.
inline constexpr ProviderList k_person_providers = {"anthropic", "openai", "google", "xai"};
inline constexpr ProviderList k_gateway_providers = {"anthropic", "openai", "gemini", "openrouter"};
bool provider_in(const ProviderList& providers, const std::string& provider);

struct NewUser {
  std::string name;
  std::string email;  // normalised
};
// {name, email} of a person or a panel user.
std::optional<NewUser> read_new_user(const Json& body, HttpResponse& failure, const char* email_field = "email",
                                     const char* name_field = "name");

struct InitialLogin {
  std::string password;  // goes back once, in the answer that creates the account
  std::string hash;
};
// Makes a first password and hashes it on a worker, then runs `done` on the main loop.
void with_initial_password(const NewUser& user, const std::shared_ptr<Exchange>& ex,
                           std::function<void(const InitialLogin&)> done);

struct ProviderKey {
  std::string provider;
  std::string api_key;  // trimmed
};
// {provider, apiKey} with a provider of the list and a key of 8 to 4096 characters.
std::optional<ProviderKey> read_provider_key(const Request& req, const ProviderList& providers,
                                             HttpResponse& failure);

struct Directives {
  Json instructions;  // text or null
  Json skills;        // [{name, content}]
};
std::optional<Directives> read_directives(const Json& body, HttpResponse& failure);

// A work secret's name as the panel makes it: A to Z, 0 to 9 and "_", not starting with a digit.
bool secret_name_ok(const std::string& name);

}  // namespace k27
