/*
 * Reads the panels' JSON into checked structs before a route touches the records. A reader that
 * meets a bad field fills `failure` and returns nullopt, and the route must then answer with that
 * failure. The first bad field ends the reading, so one answer names one field. The first password
 * works differently: it is made here, hashed on a worker, and handed to a callback.
 */
#include "routes/admin_forms.h"

#include "credentials.h"
#include "messages.h"
#include "text.h"
#include "worker.h"

namespace k27 {

namespace {
// These limits count bytes, not characters, so a name with accented letters reaches 200 sooner
// than it looks.
constexpr size_t k_max_name = 200;
constexpr size_t k_max_text = 64 * 1024;
constexpr size_t k_max_skills = 100;

// Returning nullopt_t lets each reader refuse in a single return, whatever type its optional
// holds.
std::nullopt_t refuse(HttpResponse& failure, const std::string& field) {
  failure = central_error(400, "invalid_field", {{"field", field}});
  return std::nullopt;
}
}  // namespace

bool provider_in(const ProviderList& providers, const std::string& provider) {
  for (auto p : providers)
    if (p == provider) return true;
  return false;
}

std::optional<NewUser> read_new_user(const Json& body, HttpResponse& failure, const char* email_field,
                                     const char* name_field) {
  NewUser out;
  out.name = trimmed(get_string(body, name_field).value_or(""));
  if (out.name.empty() || out.name.size() > k_max_name) return refuse(failure, name_field);
  auto email = get_string(body, email_field);
  if (!email) return refuse(failure, email_field);
  out.email = normalise_email(*email);
  if (!plausible_email(out.email)) {
    failure = central_error(400, "email_invalid");
    return std::nullopt;
  }
  return out;
}

// The worker function and the continuation share one InitialLogin, which keeps it alive until both
// have run. A failed hash becomes an empty string, the signal for the 500 below.
void with_initial_password(const NewUser&, const std::shared_ptr<Exchange>& ex,
                           std::function<void(const InitialLogin&)> done) {
  auto login = std::make_shared<InitialLogin>();
  login->password = new_initial_password();
  run_on_worker([login] { login->hash = hash_password(login->password).value_or(""); },
                [ex, login, done = std::move(done)] {
                  // If the exchange ended while the hash was being made, `done` is skipped, so no
                  // account is created that nobody hears about.
                  if (ex->done()) return;
                  if (login->hash.empty()) return ex->reply(central_error(500, "internal_error"));
                  done(*login);
                });
}

std::optional<ProviderKey> read_provider_key(const Request& req, const ProviderList& providers,
                                             HttpResponse& failure) {
  auto body = object_body(req, failure);
  if (!body) return std::nullopt;
  ProviderKey out;
  out.provider = get_string(*body, "provider").value_or("");
  if (!provider_in(providers, out.provider)) {
    failure = central_error(400, "unknown_provider");
    return std::nullopt;
  }
  // The length is taken after trimming, so spaces cannot bring a short key up to 8.
  out.api_key = trimmed(get_string(*body, "apiKey").value_or(""));
  if (out.api_key.size() < 8 || out.api_key.size() > 4096) return refuse(failure, "apiKey");
  return out;
}

// Missing, null and blank instructions all come out as null, so a caller that omits them clears
// them. Missing skills become an empty list, but an explicit null is refused because it is not an
// array.
std::optional<Directives> read_directives(const Json& body, HttpResponse& failure) {
  Directives out{body.value("instructions", Json(nullptr)), Json::array()};
  if (out.instructions.is_string()) {
    std::string text = trimmed(out.instructions.get<std::string>());
    if (text.size() > k_max_text) return refuse(failure, "instructions");
    out.instructions = text.empty() ? Json(nullptr) : Json(text);
  } else if (!out.instructions.is_null()) {
    return refuse(failure, "instructions");
  }
  const Json skills = body.value("skills", Json::array());
  if (!skills.is_array() || skills.size() > k_max_skills) return refuse(failure, "skills");
  for (const auto& skill : skills) {
    auto name = get_string(skill, "name");
    auto content = get_string(skill, "content");
    // Trimming only serves the blank test; the name and content are kept, and measured, as sent.
    if (!name || trimmed(*name).empty() || name->size() > k_max_name) return refuse(failure, "skills.name");
    if (!content || trimmed(*content).empty() || content->size() > k_max_text) return refuse(failure, "skills.content");
    out.skills.push_back(Json{{"name", *name}, {"content", *content}});
  }
  return out;
}

// "API_KEY_2" passes; "2_API_KEY" and "api_key" do not.
bool secret_name_ok(const std::string& name) {
  if (name.empty() || name.size() > 128 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char ch : name) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

}  // namespace k27
