// The organisation panel's actions on one person: creating and removing them, their enrolment
// token, reporting level, full trust, AI report, own provider keys, models, directives, the
// caps and revocation of their key, and stopping their machine. Each change leaves an audit row.
#include <memory>

#include "k27/clock.h"
#include "messages.h"
#include "routes/admin_access.h"
#include "routes/admin_forms.h"
#include "text.h"
#include "worker.h"

namespace k27 {

namespace {

HttpResponse invalid(const std::string& field) { return central_error(400, "invalid_field", {{"field", field}}); }

// Falls back to the id when the user can't be found, so an audit row still names someone. It has
// to be called while the user exists: delete_person, which removes the record, keeps the email
// beforehand instead.
std::string person_label(Central& c, const std::string& id) {
  auto user = c.records->users.by_id(id);
  return user ? user->email : id;
}

// Everything that can be refused from the form is refused before hashing starts. The user, the
// person and the enrolment token are then written together in the callback, and the answer carries
// the token and the first password.
void create_person(Central& c, const Request& req, const AdminCaller& who, const std::shared_ptr<Exchange>& ex) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  auto form = read_new_user(*body, failure);
  if (!form) return ex->reply(failure);
  // A missing accessMode counts as "metered" and a missing panelRole as "none"; "none" later
  // becomes the role "member".
  const std::string mode = get_string(*body, "accessMode").value_or("metered");
  if (mode != "metered" && mode != "subscription") return ex->reply(invalid("accessMode"));
  const std::string panel = get_string(*body, "panelRole").value_or("none");
  if (panel != "none" && !panel_role(panel)) return ex->reply(invalid("panelRole"));
  // Giving panel access is managing the panel team, which is the owner's alone.
  if (panel != "none" && who.tier < Tier::Owner) return ex->reply(central_error(403, "forbidden"));
  // An early answer that saves the hash. The address can still be taken while the worker runs,
  // which the callback answers with the same 409.
  if (c.records->users.by_email(form->email)) return ex->reply(central_error(409, "email_taken"));

  with_initial_password(*form, ex, [&c, who, ex, form = *form, mode, panel](const InitialLogin& login) {
    auto& rec = *c.records;
    const int64_t now = now_ms();
    // From here each path must end in the rollback or the commit, or the transaction would stay
    // open on the shared connection. It keeps a failed token from leaving behind an account
    // without a way to enrol.
    c.db->begin();
    auto user = rec.users.create(form.email, form.name, panel == "none" ? "member" : panel, who.org_id, login.hash, now);
    const bool made = user && rec.persons.create(user->id, who.org_id, mode, "B", false, {}, now);
    // The three steps form a chain, and an empty token stands for a failure in any of them. If
    // users.create fails, `made` is false, the token stays empty and the block below rolls back.
    std::string token = made ? rec.tokens.issue(TokenKind::Company, user->id, now, c.settings.company_token_ttl_ms) : "";
    if (token.empty()) {
      std::string ignored;
      c.db->exec("ROLLBACK", ignored);
      // `user` tells the failures apart: without one the address was taken (409); with one, the
      // person or the token could not be made (500).
      return ex->reply(user ? central_error(500, "internal_error") : central_error(409, "email_taken"));
    }
    c.db->commit();
    // Written after the commit, so no row describes a creation that was rolled back.
    audit(c, who, "person.create", form.email, "acceso " + mode + (panel == "none" ? "" : ", panel " + panel));
    ex->reply(HttpResponse::ok(Json{{"id", user->id},
                                    {"enrollToken", token},
                                    {"credentials", {{"email", form.email}, {"password", login.password}}}}));
  });
}

HttpResponse delete_person(Central& c, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  // Admins and owners cannot delete themselves, which would end the session they are working in.
  if (id == who.user.id) return central_error(409, "not_self");
  // Read before the removal, because the role decides who may delete and the email is needed for
  // the audit row afterwards.
  auto user = c.records->users.by_id(id);
  if (!user) return central_error(404, "not_found");
  // Mirrors the rule in create_person: an org_admin may delete members, but someone with a panel
  // role only falls to an owner.
  if (panel_role(user->role) && who.tier < Tier::Owner) return central_error(403, "forbidden");
  // Removing the user takes their sessions, tokens, machines, keys and tasks with them.
  if (!c.records->users.remove(id)) return central_error(500, "internal_error");
  // The person's provisioning is cleared in a step of its own, and only once the user is gone; a
  // 500 above leaves it untouched.
  c.records->provisioning.forget_person(who.org_id, id);
  audit(c, who, "person.delete", user->email);
  return HttpResponse::ok(Json{{"ok", true}});
}

HttpResponse enroll_token(Central& c, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  // A single reading of the clock serves both the issue and `expiresAt`, so the expiry shown to
  // the panel is counted from the same moment as the token's.
  const int64_t now = now_ms();
  // A token after a revocation is how a person gets back to work: with a key to spend on.
  c.records->persons.ensure_active_key(id, now);
  std::string token = c.records->tokens.issue(TokenKind::Company, id, now, c.settings.company_token_ttl_ms);
  if (token.empty()) return central_error(500, "internal_error");
  audit(c, who, "person.enroll_token", person_label(c, id));
  return HttpResponse::ok(Json{{"enrollToken", token}, {"expiresAt", now + c.settings.company_token_ttl_ms}});
}

HttpResponse set_privacy(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto level = get_string(*body, "level");
  // The level must be exactly one of the three capitals; "b" or a missing field is refused.
  if (!level || (*level != "A" && *level != "B" && *level != "C")) return invalid("level");
  c.records->persons.set_privacy(id, *level);
  audit(c, who, "person.privacy", person_label(c, id), "nivel " + *level);
  return HttpResponse::ok(Json{{"ok", true}});
}

HttpResponse set_full_trust(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto on = get_bool(*body, "on");
  // Tests whether the field is there, not its value: {"on": false} passes and switches full trust
  // off, while a body without `on` is refused.
  if (!on) return invalid("on");
  c.records->persons.set_full_trust(id, *on);
  audit(c, who, "person.full_trust", person_label(c, id), *on ? "activado" : "desactivado");
  return HttpResponse::ok(Json{{"ok", true}});
}

// The report is written from what the machine reported; no model is asked, so the text stays
// within what the person's reporting level let through.
HttpResponse report(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  // A missing `days` means 7. One that is present but not readable as an integer becomes 0, which
  // the range check below refuses, so a bad value does not quietly turn into a week.
  int64_t days = body->contains("days") ? get_int(*body, "days").value_or(0) : 7;
  if (days < 1 || days > 30) return invalid("days");
  auto user = c.records->users.by_id(id);
  const int64_t now = now_ms();
  Json detail = c.records->persons.detail(id, now);
  // Seven days are 604,800,000 ms. Thirty are 2,592,000,000, more than a signed 32-bit integer
  // holds, so `days` has to stay int64_t.
  const int64_t since = now - days * 24 * 3600 * 1000;
  double cost = 0;
  int count = 0;
  std::string lines;
  // Each task must carry an integer `started_at` and a numeric `cost_usd`, because get<> throws on
  // null. The title may be null and then gets a placeholder.
  for (const auto& t : detail["tasks"]) {
    if (t["started_at"].get<int64_t>() < since) continue;
    ++count;
    cost += t["cost_usd"].get<double>();
    // Only the list of titles stops at ten. With 12 tasks in the period, the report counts and
    // sums 12 and lists the first 10 in the order `detail` gives them.
    if (count <= 10) lines += "- " + (t["title"].is_string() ? t["title"].get<std::string>() : "(sin título)") + "\n";
  }
  char money[32];
  std::snprintf(money, sizeof money, "$%.2f", round_cents(cost));
  std::string text = "Informe de " + (user ? user->name : id) + ", últimos " + std::to_string(days) + " días\n\n" +
                     std::to_string(count) + " tareas, " + money + " de gasto.\n";
  if (!lines.empty()) text += "\nTareas recientes:\n" + lines;
  return HttpResponse::ok(Json{{"report", text}});
}

HttpResponse set_person_credential(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto key = read_provider_key(req, k_person_providers, failure);
  if (!key) return failure;
  // Passing the person's id makes this their own key; the company's key is stored with an empty id
  // by set_credential in the organisation routes.
  if (!c.records->provisioning.set_credential(who.org_id, id, key->provider, key->api_key, now_ms())) {
    return central_error(500, "internal_error");
  }
  audit(c, who, "person.credential.set", person_label(c, id), key->provider);
  return noted("Llave guardada; llega a su equipo en ≤60 s");
}

HttpResponse delete_person_credential(Central& c, const AdminCaller& who, const std::string& id,
                                      const std::string& provider) {
  if (auto refused = person_check(c, who, id)) return *refused;
  // Only the entry under this person's id is named, so the company's key for the same provider is
  // not touched.
  if (!c.records->provisioning.delete_credential(who.org_id, id, provider)) return central_error(404, "not_found");
  audit(c, who, "person.credential.delete", person_label(c, id), provider);
  return noted("Llave quitada; vuelve a la de la empresa en ≤60 s");
}

// `allowed` as null means every model, while an array, even an empty one, is a limit. Both fields
// are passed on together and a missing one counts as null, so a caller changing only one must send
// the other again.
HttpResponse set_models(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const Json allowed = body->value("allowed", Json(nullptr));
  const Json fallback = body->value("default", Json(nullptr));
  if (!allowed.is_null() && !allowed.is_array()) return invalid("allowed");
  if (!fallback.is_null() && !fallback.is_string()) return invalid("default");
  auto& catalog = c.records->models;
  // Null is replaced by an empty array, so the loop runs zero times. One unknown model refuses the
  // whole list and is named in the answer.
  for (const auto& model : allowed.is_array() ? allowed : Json::array()) {
    if (!model.is_string()) return invalid("allowed");
    if (!catalog.contains(model)) return central_error(400, "unknown_model", {{"model", model.get<std::string>()}});
  }
  if (fallback.is_string()) {
    const std::string model = fallback;
    // The default must be in the catalogue and within the limit. With `allowed` ["m1"] and a
    // default of "m2", the request is refused even if the catalogue has both; with an empty list
    // no default can pass.
    const bool permitted = allowed.is_null() || std::find(allowed.begin(), allowed.end(), fallback) != allowed.end();
    if (!catalog.contains(model) || !permitted) return central_error(400, "unknown_model", {{"model", model}});
  }
  c.records->persons.set_model_policy(id, allowed, fallback);
  audit(c, who, "person.models", person_label(c, id),
        allowed.is_null() ? "todos" : std::to_string(allowed.size()) + " modelos");
  return noted("Modelos guardados; su selector se actualiza en ≤60 s");
}

HttpResponse set_directives(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = person_check(c, who, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto directives = read_directives(*body, failure);
  if (!directives) return failure;
  c.records->persons.set_directives(id, directives->instructions, directives->skills);
  // The row keeps only the number of skills, not the text of the directives.
  audit(c, who, "person.directives", person_label(c, id), std::to_string(directives->skills.size()) + " skills");
  return noted("Guardado; se instala en su equipo en ≤60 s");
}

// A key or machine of the caller's organisation: 400 malformed, 404 anyone else's.
std::optional<HttpResponse> owned(const std::string& id, const std::string& org_of_it, const AdminCaller& who) {
  // Callers have to look up the organisation before calling, and they pass "" for a malformed id.
  // That value cannot slip through as a match: the shape is refused first, and admin_caller never
  // lets an empty organisation through.
  if (!well_formed_id(id)) return central_error(400, "bad_id", {{"field", "id"}});
  if (org_of_it != who.org_id) return central_error(404, "not_found");
  return std::nullopt;
}

HttpResponse revoke_key(Central& c, const AdminCaller& who, const std::string& id) {
  // Arguments are evaluated before `owned` runs its own shape check, so the id is tested here as
  // well to keep a malformed one out of the lookup.
  if (auto refused = owned(id, well_formed_id(id) ? c.records->persons.org_of_key(id) : "", who)) return *refused;
  c.records->persons.revoke_key(id, now_ms());
  // The path names a key, so the row gives its owner's email as the target and the key id as the
  // detail.
  audit(c, who, "key.revoke", person_label(c, c.records->persons.owner_of_key(id)), id);
  return HttpResponse::ok(Json{{"ok", true}});
}

HttpResponse set_caps(Central& c, const Request& req, const AdminCaller& who, const std::string& id) {
  if (auto refused = owned(id, well_formed_id(id) ? c.records->persons.org_of_key(id) : "", who)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  auto month = get_number(*body, "capMonthUsd");
  auto day = get_number(*body, "capDayUsd");
  // Both caps are required on each call and must lie above 0 and at most 1,000,000. Zero is
  // refused, so a cap can't be used to shut a key off; that is what revoke_key is for.
  if (!month || *month <= 0 || *month > 1e6) return invalid("capMonthUsd");
  if (!day || *day <= 0 || *day > 1e6) return invalid("capDayUsd");
  c.records->persons.set_caps(id, *month, *day);
  char detail[64];
  // At the upper limit of both caps the text takes 33 bytes in UTF-8, well within the 64 of the
  // buffer. Raising the limit in the checks above means looking at this size again.
  std::snprintf(detail, sizeof detail, "mes $%.2f, día $%.2f", *month, *day);
  audit(c, who, "key.caps", person_label(c, c.records->persons.owner_of_key(id)), detail);
  return HttpResponse::ok(Json{{"ok", true}});
}

HttpResponse stop_machine(Central& c, const AdminCaller& who, const std::string& id) {
  if (auto refused = owned(id, well_formed_id(id) ? c.records->persons.org_of_machine(id) : "", who)) return *refused;
  c.records->persons.request_stop(id, now_ms());
  // The target is the machine's id and not a person's email, unlike the key actions above.
  audit(c, who, "machine.stop", id);
  return HttpResponse::ok(Json{{"ok", true}});
}

}  // namespace

// Viewers may read, admins may change, and full trust and provider keys, even just listing them,
// are left to owners. add_admin only checks the caller, so each handler that takes an id must
// itself check that it belongs to the caller's organisation; a new route has to do the same.
void register_admin_person_routes(Router& r, Central& c) {
  using P = const Request&;
  using W = const AdminCaller&;
  add_admin_async(r, c, "POST", "/admin/person", Tier::Admin,
                  [&c](P req, W who, std::shared_ptr<Exchange> ex) { create_person(c, req, who, ex); });
  add_admin(r, c, "GET", "/admin/person/{id}", Tier::Viewer, [&c](P req, W who) {
    if (auto refused = person_check(c, who, req.params[0])) return *refused;
    return HttpResponse::ok(c.records->persons.detail(req.params[0], now_ms()));
  });
  add_admin(r, c, "DELETE", "/admin/person/{id}", Tier::Admin,
            [&c](P req, W who) { return delete_person(c, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/person/{id}/enroll-token", Tier::Admin,
            [&c](P req, W who) { return enroll_token(c, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/person/{id}/privacy", Tier::Admin,
            [&c](P req, W who) { return set_privacy(c, req, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/person/{id}/full-trust", Tier::Owner,
            [&c](P req, W who) { return set_full_trust(c, req, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/person/{id}/report", Tier::Admin,
            [&c](P req, W who) { return report(c, req, who, req.params[0]); });
  add_admin(r, c, "GET", "/admin/person/{id}/credentials", Tier::Owner, [&c](P req, W who) {
    if (auto refused = person_check(c, who, req.params[0])) return *refused;
    return HttpResponse::ok(Json{{"credentials", c.records->provisioning.credentials(who.org_id, req.params[0])}});
  });
  add_admin(r, c, "PUT", "/admin/person/{id}/credentials", Tier::Owner,
            [&c](P req, W who) { return set_person_credential(c, req, who, req.params[0]); });
  // Params follow the order of the placeholders: the person is params[0], the provider params[1].
  add_admin(r, c, "DELETE", "/admin/person/{id}/credentials/{provider}", Tier::Owner,
            [&c](P req, W who) { return delete_person_credential(c, who, req.params[0], req.params[1]); });
  // The catalogue is the same for every organisation and names no person, so there is no id to
  // check.
  add_admin(r, c, "GET", "/admin/models-catalog", Tier::Viewer,
            [&c](P, W) { return HttpResponse::ok(Json{{"models", c.records->models.list()}}); });
  add_admin(r, c, "GET", "/admin/person/{id}/models", Tier::Viewer, [&c](P req, W who) {
    if (auto refused = person_check(c, who, req.params[0])) return *refused;
    return HttpResponse::ok(c.records->persons.model_policy(req.params[0]));
  });
  add_admin(r, c, "PUT", "/admin/person/{id}/models", Tier::Admin,
            [&c](P req, W who) { return set_models(c, req, who, req.params[0]); });
  add_admin(r, c, "GET", "/admin/person/{id}/directives", Tier::Viewer, [&c](P req, W who) {
    if (auto refused = person_check(c, who, req.params[0])) return *refused;
    return HttpResponse::ok(c.records->persons.directives(req.params[0]));
  });
  add_admin(r, c, "PUT", "/admin/person/{id}/directives", Tier::Admin,
            [&c](P req, W who) { return set_directives(c, req, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/key/{id}/revoke", Tier::Admin,
            [&c](P req, W who) { return revoke_key(c, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/key/{id}/caps", Tier::Admin,
            [&c](P req, W who) { return set_caps(c, req, who, req.params[0]); });
  add_admin(r, c, "POST", "/admin/machine/{id}/stop", Tier::Admin,
            [&c](P req, W who) { return stop_machine(c, who, req.params[0]); });
}

}  // namespace k27
