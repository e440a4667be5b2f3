// The organisation panel's company-wide views and the owner's settings: the overview of every
// person, the company's provider keys and work secrets, and the panel team.
#include <memory>

#include "k27/clock.h"
#include "messages.h"
#include "routes/admin_access.h"
#include "routes/admin_forms.h"
#include "text.h"

namespace k27 {

namespace {

HttpResponse invalid(const std::string& field) { return central_error(400, "invalid_field", {{"field", field}}); }

HttpResponse overview(Central& c, const AdminCaller& who) {
  auto& rec = *c.records;
  return HttpResponse::ok(Json{{"org", {{"id", who.org_id}, {"name", rec.companies.name(who.org_id)},
                                        {"balance", rec.companies.balance(who.org_id)}}},
                               {"persons", rec.persons.overview(who.org_id, now_ms())}});
}

// The person a secret belongs to, from a body field or a query value: empty for the company.
std::optional<HttpResponse> secret_scope(Central& c, const AdminCaller& who, const Json& value, std::string& person) {
  // `person` is left as it was for null, so callers start with an empty string. On a refusal it
  // may already hold the rejected id, so the caller must return at once and not use it.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return invalid("personId");
  person = value.get<std::string>();
  if (person.empty()) return std::nullopt;
  return person_check(c, who, person);
}

// Every check comes before the write, and the audit row only after it succeeded, so a refused or
// failed request leaves no row.
HttpResponse set_secret(Central& c, const Request& req, const AdminCaller& who) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const std::string name = trimmed(get_string(*body, "name").value_or(""));
  if (!secret_name_ok(name)) return invalid("name");
  auto value = get_string(*body, "value");
  // Unlike the name, the value is not trimmed: surrounding spaces are kept and count towards the
  // 65536 bytes allowed.
  if (!value || value->empty() || value->size() > 64 * 1024) return invalid("value");
  std::string person;
  if (auto refused = secret_scope(c, who, body->value("personId", Json(nullptr)), person)) return *refused;
  if (!c.records->provisioning.set_secret(who.org_id, person, name, *value, now_ms())) {
    return central_error(500, "internal_error");
  }
  // The row records the name and the scope; the value itself is left out.
  audit(c, who, "secret.set", name, person.empty() ? "toda la empresa" : "persona " + person);
  return noted("Secreto guardado; llega a los equipos en ≤60 s");
}

HttpResponse delete_secret(Central& c, const Request& req, const AdminCaller& who) {
  const std::string& name = req.params[0];
  if (!secret_name_ok(name)) return invalid("name");
  std::string person;
  auto scope = req.query_value("personId");
  // The query value is wrapped as Json so that it passes through the same check as the body field
  // of set_secret. A missing `personId` becomes null and selects the company's secret, so deleting
  // a person's own secret requires the parameter.
  if (auto refused = secret_scope(c, who, scope ? Json(*scope) : Json(nullptr), person)) return *refused;
  if (!c.records->provisioning.delete_secret(who.org_id, person, name)) return central_error(404, "not_found");
  audit(c, who, "secret.delete", name, person.empty() ? "toda la empresa" : "persona " + person);
  return HttpResponse::ok(Json{{"ok", true}});
}

// The empty second argument stands for the whole company; the person routes pass a person's id in
// the same place. Only the provider goes into the audit row, not the key.
HttpResponse set_credential(Central& c, const Request& req, const AdminCaller& who) {
  HttpResponse failure;
  auto key = read_provider_key(req, k_person_providers, failure);
  if (!key) return failure;
  if (!c.records->provisioning.set_credential(who.org_id, "", key->provider, key->api_key, now_ms())) {
    return central_error(500, "internal_error");
  }
  audit(c, who, "credential.set", key->provider);
  return noted("Llave guardada; aparece en los equipos en ≤60 s");
}

// When the delete reports false, the answer is 404 and no audit row is written.
HttpResponse delete_credential(Central& c, const AdminCaller& who, const std::string& provider) {
  if (!c.records->provisioning.delete_credential(who.org_id, "", provider)) return central_error(404, "not_found");
  audit(c, who, "credential.delete", provider);
  return noted("Llave quitada");
}

// A user of the panel team other than the caller: 400 malformed, 404 not of this organisation.
std::optional<HttpResponse> teammate(Central& c, const AdminCaller& who, const std::string& id, User& out) {
  // An unknown id and a user of another organisation get the same 404, so the answer does not
  // reveal that the other account exists. Panel membership is not required: a plain member of the
  // organisation passes too, which lets set_panel_role raise one to a panel role.
  if (!well_formed_id(id)) return central_error(400, "bad_id", {{"field", "id"}});
  auto user = c.records->users.by_id(id);
  if (!user || user->org_id != who.org_id) return central_error(404, "not_found");
  // Stops owners from changing their own role or removing themselves through these routes. `out`
  // is filled only when every check has passed.
  if (user->id == who.user.id) return central_error(409, "not_self");
  out = *user;
  return std::nullopt;
}

// Runs in two stages: the form is checked straight away, then the account is created in the
// callback once the password has been hashed. Every path that stops early has to reply on `ex`,
// since nothing else answers the browser.
void invite_panel_user(Central& c, const Request& req, const AdminCaller& who, const std::shared_ptr<Exchange>& ex) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  auto form = read_new_user(*body, failure);
  if (!form) return ex->reply(failure);
  const std::string role = get_string(*body, "role").value_or("");
  if (!panel_role(role)) return ex->reply(invalid("role"));
  // Catches a taken address before a hash is spent on it. The callback still has to handle a
  // failed create, because another request can take the address while the worker runs.
  if (c.records->users.by_email(form->email)) return ex->reply(central_error(409, "email_taken"));
  // `who`, the form and the role are captured by copy, because the caller's local variables are
  // gone by the time this runs.
  with_initial_password(*form, ex, [&c, who, ex, form = *form, role](const InitialLogin& login) {
    auto user = c.records->users.create(form.email, form.name, role, who.org_id, login.hash, now_ms());
    if (!user) return ex->reply(central_error(409, "email_taken"));
    audit(c, who, "panel_user.invite", form.email, role);
    // The plain password leaves only in this answer; users.create was given the hash.
    ex->reply(HttpResponse::ok(
        Json{{"id", user->id}, {"credentials", {{"email", form.email}, {"password", login.password}}}}));
  });
}

HttpResponse set_panel_role(Central& c, const Request& req, const AdminCaller& who) {
  User user;
  if (auto refused = teammate(c, who, req.params[0], user)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const std::string role = get_string(*body, "role").value_or("");
  // "member" is accepted besides the panel roles: it takes panel access away and keeps the
  // account.
  if (!panel_role(role) && role != "member") return invalid("role");
  c.records->users.set_role(user.id, role);
  // `user` was read before the change, so its role is still the old one and the row shows old →
  // new.
  audit(c, who, "panel_user.role", user.email, user.role + " → " + role);
  return HttpResponse::ok(Json{{"ok", true}});
}

HttpResponse remove_panel_user(Central& c, const Request& req, const AdminCaller& who) {
  User user;
  if (auto refused = teammate(c, who, req.params[0], user)) return *refused;
  // A person keeps working as a member; someone who was only on the panel leaves altogether.
  const bool person = c.records->persons.is_person_of(user.id, who.org_id);
  // The condition picks one of two operations, demoting or deleting, and turns a false from either
  // into a 500 before the audit row is written.
  if (person ? !c.records->users.set_role(user.id, "member") : !c.records->users.remove(user.id)) {
    return central_error(500, "internal_error");
  }
  audit(c, who, "panel_user.remove", user.email, person ? "sigue como miembro" : "cuenta eliminada");
  return HttpResponse::ok(Json{{"ok", true}});
}

}  // namespace

// Viewers and admins reach only the overview; every other route here needs Owner. Placeholders in
// a pattern arrive in req.params, so `{provider}`, `{name}` and `{id}` are each params[0]. The
// invitation is the one async route, because its answer waits for the password hash.
void register_admin_org_routes(Router& r, Central& c) {
  using P = const Request&;
  using W = const AdminCaller&;
  add_admin(r, c, "GET", "/admin/overview", Tier::Viewer, [&c](P, W who) { return overview(c, who); });
  add_admin(r, c, "GET", "/admin/provisioning", Tier::Owner, [&c](P, W who) {
    auto& p = c.records->provisioning;
    return HttpResponse::ok(Json{{"credentials", p.credentials(who.org_id, "")}, {"secrets", p.secrets(who.org_id)}});
  });
  add_admin(r, c, "PUT", "/admin/credentials", Tier::Owner, [&c](P req, W who) { return set_credential(c, req, who); });
  add_admin(r, c, "DELETE", "/admin/credentials/{provider}", Tier::Owner,
            [&c](P req, W who) { return delete_credential(c, who, req.params[0]); });
  add_admin(r, c, "PUT", "/admin/secrets", Tier::Owner, [&c](P req, W who) { return set_secret(c, req, who); });
  add_admin(r, c, "DELETE", "/admin/secrets/{name}", Tier::Owner,
            [&c](P req, W who) { return delete_secret(c, req, who); });
  add_admin(r, c, "GET", "/admin/panel-users", Tier::Owner,
            [&c](P, W who) { return HttpResponse::ok(Json{{"users", c.records->users.panel_users(who.org_id)}}); });
  add_admin_async(r, c, "POST", "/admin/panel-users", Tier::Owner,
                  [&c](P req, W who, std::shared_ptr<Exchange> ex) { invite_panel_user(c, req, who, ex); });
  add_admin(r, c, "PUT", "/admin/panel-users/{id}", Tier::Owner,
            [&c](P req, W who) { return set_panel_role(c, req, who); });
  add_admin(r, c, "DELETE", "/admin/panel-users/{id}", Tier::Owner,
            [&c](P req, W who) { return remove_panel_user(c, req, who); });
}

}  // namespace k27
