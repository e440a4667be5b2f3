// The test-control API (only with --control-port): reset, seed records, inject faults, read the
// request log. Seeding hashes passwords on the main loop: it serves tests, not users.
#include <algorithm>
#include <cctype>

#include "k27/clock.h"
#include "credentials.h"
#include "k27/token_prefixes.h"
#include "messages.h"
#include "routes/routes.h"

namespace k27 {

namespace {


HttpResponse invalid(const std::string& field) { return central_error(400, "invalid_field", {{"field", field}}); }

// Seeded codes go through this before hashing because registration upper-cases what it is given;
// otherwise a seeded lower-case code would not match.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return text;
}

// A person record for a seeded user of a company: {accessMode?, privacy?, fullTrust?,
// capMonthUsd?, capDayUsd?}; adds the id of a metered person's key to the answer.
std::optional<HttpResponse> seed_person(CentralRecords& rec, const User& user, const Json& p, int64_t now, Json& made) {
  // A user seeded with neither a company nor an orgId has an empty org_id and so cannot have a
  // person record.
  if (!p.is_object() || user.org_id.empty()) return invalid("users.person");
  const std::string mode = get_string(p, "accessMode").value_or("metered");
  KeyCaps caps{get_number(p, "capMonthUsd"), get_number(p, "capDayUsd")};
  if (mode != "metered" && mode != "subscription") return invalid("users.person.accessMode");
  std::string key;
  if (!rec.persons.create(user.id, user.org_id, mode, get_string(p, "privacy").value_or("B"),
                          get_bool(p, "fullTrust").value_or(false), caps, now, &key)) {
    return central_error(500, "internal_error");
  }
  // The key id comes back through the last argument of create, and is added to the answer only
  // when it was filled in.
  if (!key.empty()) made["keyId"] = key;
  return std::nullopt;
}

// Seeds in dependency order: settings, companies, invitations, models, users, machines, tasks. Users name
// their company by `orgId` or by `company`, the index of a company seeded in the same call;
// machines name their user by email.
HttpResponse seed(Central& c, const Json& body) {
  auto& rec = *c.records;
  const int64_t now = now_ms();
  // Only these four lists are answered; models and tasks are stored without being echoed.
  Json out = {{"companies", Json::array()}, {"invitations", Json::array()}, {"users", Json::array()},
              {"machines", Json::array()}};
  if (body.contains("settings")) {
    std::string bad;
    // On a refusal, apply names the offending setting in bad, which becomes the field of the 400.
    // Only accepted settings reach apply_settings.
    if (!c.settings.apply(body["settings"], bad)) return invalid(bad);
    c.apply_settings();
  }
  for (const auto& company : body.value("companies", Json::array())) {
    auto name = get_string(company, "name");
    if (!name || name->empty()) return invalid("companies.name");
    CompanyProfile profile;
    profile.billing_mode = get_string(company, "billingMode").value_or("prepago");
    if (profile.billing_mode != "prepago" && profile.billing_mode != "interno") return invalid("companies.billingMode");
    // A given margin wins. Without one, a prepago company gets 0.4 and an interno company 0.
    profile.margin_pct = get_number(company, "marginPct").value_or(profile.billing_mode == "prepago" ? 0.4 : 0);
    std::string id = rec.companies.create(*name, get_int(company, "employeesPlanned"), now, profile);
    if (id.empty()) return central_error(500, "internal_error");
    if (auto status = get_string(company, "status")) rec.companies.set_status(id, *status);
    // The balance is entered as a movement, not written as a figure on the company.
    if (auto balance = get_number(company, "balance")) rec.companies.add_movement(id, "ajuste", *balance, "seed", "", now);
    out["companies"].push_back(Json{{"id", id}, {"name", *name}});
  }
  for (const auto& invitation : body.value("invitations", Json::array())) {
    // Without a code, a random one is made behind the invitation prefix. A given code must bring
    // that prefix itself, since registration turns others away.
    std::string code = upper(get_string(invitation, "code").value_or(std::string(k_invite_code_prefix) + upper(random_hex(6))));
    // Keeps at most the first 9 bytes: ABCDEFGHIJKL gives ABCDEFGHI and the ellipsis, while a
    // shorter code is kept whole.
    const std::string hint = code.substr(0, std::min<size_t>(code.size(), 9)) + "…";
    if (code.rfind(k_invite_code_prefix, 0) != 0) return invalid("invitations.code");
    std::string id = rec.invitations.add(c.hasher.hash(code), hint, get_string(invitation, "note").value_or(""),
                                         get_int(invitation, "expiresAt").value_or(0), now);
    if (id.empty()) return invalid("invitations.code");
    // The record is given only the hash and the hint, so this answer is where the caller learns a
    // generated code.
    out["invitations"].push_back(Json{{"id", id}, {"code", code}});
  }
  for (const auto& m : body.value("models", Json::array())) {
    auto id = get_string(m, "id");
    // The id is tested first, so models.add runs only with a non-empty one. The label falls back
    // to the id.
    if (!id || id->empty() ||
        !rec.models.add(*id, get_string(m, "label").value_or(*id), get_string(m, "engine").value_or("claude"),
                        get_string(m, "tier").value_or("balanced"))) {
      return invalid("models.id");
    }
  }
  for (const auto& u : body.value("users", Json::array())) {
    std::string email = normalise_email(get_string(u, "email").value_or(""));
    if (!plausible_email(email)) return invalid("users.email");
    std::string role = get_string(u, "role").value_or("member");
    if (!known_role(role)) return invalid("users.role");
    std::string org = get_string(u, "orgId").value_or("");
    // The index wins over orgId when both are sent. Each seeded company is pushed in request
    // order, so with two companies 0 and 1 are valid, while -1 and 2 are refused.
    if (auto index = get_int(u, "company")) {
      if (*index < 0 || *index >= static_cast<int64_t>(out["companies"].size())) return invalid("users.company");
      org = out["companies"][*index]["id"].get<std::string>();
    }
    // An empty company is allowed and seeds a user who belongs to none.
    if (!org.empty() && !rec.companies.exists(org)) return invalid("users.orgId");
    // Stays empty when no password is given, which seeds an account that has yet to set one.
    std::string hash;
    if (auto password = get_string(u, "password")) {
      auto made = hash_password(*password);
      if (!made) return central_error(500, "internal_error");
      hash = *made;
    }
    auto user = rec.users.create(email, get_string(u, "name").value_or(email), role, org, hash, now);
    if (!user) return invalid("users.email");
    Json made = user->identity();
    if (u.contains("person")) {
      if (auto refused = seed_person(rec, *user, u["person"], now, made)) return *refused;
    }
    // Issues the kind of token that token sign-in looks up, so a test can use it there straight
    // away.
    if (get_bool(u, "companyToken").value_or(false)) {
      made["enrollToken"] = rec.tokens.issue(TokenKind::Company, user->id, now, c.settings.company_token_ttl_ms);
    }
    out["users"].push_back(std::move(made));
  }
  for (const auto& m : body.value("machines", Json::array())) {
    // The owner is looked up in the records, not in this call's list, so a user who already
    // existed can be named too.
    auto owner = rec.users.by_email(normalise_email(get_string(m, "user").value_or("")));
    if (!owner) return invalid("machines.user");
    std::string id = rec.machines.create(owner->id, get_string(m, "hostname").value_or(""),
                                         get_string(m, "os").value_or("linux"), "", now);
    if (id.empty()) return central_error(500, "internal_error");
    out["machines"].push_back(Json{{"id", id}, {"userId", owner->id}});
  }
  for (const auto& t : body.value("tasks", Json::array())) {
    auto owner = rec.users.by_email(normalise_email(get_string(t, "user").value_or("")));
    if (!owner) return invalid("tasks.user");
    // The time is set back from the call's single clock reading: agoMs of 3600000 puts the task
    // one hour ago, and leaving it out puts it at now.
    if (!rec.persons.add_task(owner->id, get_string(t, "title").value_or(""), get_string(t, "status").value_or("done"),
                              get_number(t, "costUsd").value_or(0), get_int(t, "requests").value_or(1),
                              now - get_int(t, "agoMs").value_or(0))) {
      return central_error(500, "internal_error");
    }
  }
  return HttpResponse::ok(out);
}

}  // namespace

void register_control_routes(Router& r, Central& c) {
  r.add("POST", "/control/reset", [&c](const Request&) {
    c.reset();
    return HttpResponse::ok(Json{{"ok", true}});
  });
  r.add("POST", "/control/seed", [&c](const Request& req) {
    HttpResponse failure;
    auto body = object_body(req, failure);
    if (!body) return failure;
    // The loops in seed expect arrays, so all the lists are checked before anything is stored. A
    // missing list is fine and counts as empty.
    for (const char* list : {"companies", "invitations", "models", "users", "machines", "tasks"}) {
      if (body->contains(list) && !(*body)[list].is_array()) return invalid(list);
    }
    return seed(c, *body);
  });
  r.add("POST", "/control/fault", [&c](const Request& req) {
    HttpResponse failure;
    auto body = object_body(req, failure);
    if (!body) return failure;
    std::string error;
    int id = c.faults.add(*body, error);
    // An id of 0 means the fault was refused, and the text in error is then sent as the field
    // name.
    if (!id) return invalid(error);
    return HttpResponse::ok(Json{{"id", id}});
  });
  r.add("GET", "/control/requests", [&c](const Request&) {
    return HttpResponse::ok(Json{{"requests", c.requests.entries()}});
  });
  // Cuts a machine's relay link as a network failure would; the kernel reconnects by itself.
  r.add("POST", "/control/machines/{id}/offline", [&c](const Request& req) {
    // Read before the drop, because afterwards the answer could no longer tell whether the machine
    // had been connected.
    bool was_online = c.relay.online(req.params[0]);
    c.relay.drop(req.params[0]);
    return HttpResponse::ok(Json{{"wasOnline", was_online}});
  });
}

}  // namespace k27
