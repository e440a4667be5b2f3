// The service owner's console: every company with its usage and margin, creating companies with
// their first administrator, the prepaid ledger, technical keys, suspension, invitation codes,
// the gateway's provider keys and the audit trail. Each change leaves an audit row.
#include <sodium.h>

#include <ctime>
#include <memory>

#include "k27/clock.h"
#include "k27/security.h"
#include "k27/token_prefixes.h"
#include "messages.h"
#include "routes/admin_access.h"
#include "routes/admin_forms.h"
#include "text.h"

namespace k27 {

namespace {

// 30 days is 2,592,000,000 ms, more than a signed 32-bit int holds; the LL suffix makes the whole
// product 64-bit.
constexpr int64_t k_invite_ttl_ms = 30LL * 24 * 3600 * 1000;
constexpr size_t k_audit_rows = 500;

HttpResponse invalid(const std::string& field) { return central_error(400, "invalid_field", {{"field", field}}); }

// A company named in the path: 400 malformed, 404 unknown.
std::optional<HttpResponse> company_check(Central& c, const std::string& id) {
  // The shape is checked first, so a malformed id never reaches the companies lookup. Callers
  // return the response held here as it stands; an empty result means the id names a company.
  if (!well_formed_id(id)) return central_error(400, "bad_id", {{"field", "id"}});
  if (!c.records->companies.exists(id)) return central_error(404, "not_found");
  return std::nullopt;
}

// Checks the typed fields before anything is written, then leaves the database work to the
// callback of with_initial_password, which receives the plain password and its hash. The function
// returns nothing to the router, so each refusal and the final answer go out through ex.
void create_company(Central& c, const Request& req, const User& who, const std::shared_ptr<Exchange>& ex) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return ex->reply(failure);
  const std::string name = trimmed(get_string(*body, "name").value_or(""));
  if (name.empty() || name.size() > 200) return ex->reply(invalid("name"));
  CompanyProfile profile;
  profile.kind = trimmed(get_string(*body, "kind").value_or("empresa"));
  if (profile.kind.empty() || profile.kind.size() > 40) return ex->reply(invalid("kind"));
  profile.billing_mode = get_string(*body, "billingMode").value_or("");
  // There is no default here: a missing billingMode reads as an empty string and is refused,
  // whereas a missing kind falls back to "empresa".
  if (profile.billing_mode != "prepago" && profile.billing_mode != "interno") return ex->reply(invalid("billingMode"));
  profile.margin_pct = profile.billing_mode == "prepago" ? 0.4 : 0;
  profile.segment = trimmed(get_string(*body, "segment").value_or(""));
  if (profile.segment.size() > 40) return ex->reply(invalid("segment"));
  Json admin = {{"email", body->value("adminEmail", Json(nullptr))}};
  auto typed_name = get_string(*body, "adminName");
  // The console asks only for the email; the name can be changed later by its owner.
  admin["name"] = typed_name && !trimmed(*typed_name).empty() ? Json(*typed_name) : admin["email"];
  auto form = read_new_user(admin, failure);
  if (!form) return ex->reply(failure);
  // Refuses a known address before a password is prepared. It reserves nothing, so creating the
  // user further down can still fail and has its own handling.
  if (c.records->users.by_email(form->email)) return ex->reply(central_error(409, "email_taken"));

  // who, form, name and profile are captured by value, so the callback does not depend on this
  // function's locals or arguments still existing when it runs. Central is held by reference and
  // has to outlive it.
  with_initial_password(*form, ex, [&c, who, ex, form = *form, name, profile](const InitialLogin& login) {
    auto& rec = *c.records;
    const int64_t now = now_ms();
    // The company and its first administrator are written in one transaction, because the user
    // needs the new company's id and neither is useful alone. If either creation fails, the
    // rollback undoes both, so no company is left without its org_owner.
    c.db->begin();
    std::string org = rec.companies.create(name, std::nullopt, now, profile);
    auto user = org.empty() ? std::nullopt : rec.users.create(form.email, form.name, "org_owner", org, login.hash, now);
    if (!user) {
      std::string ignored;
      c.db->exec("ROLLBACK", ignored);
      return ex->reply(central_error(409, "email_taken"));
    }
    c.db->commit();
    // Written after the commit, so an attempt that was rolled back leaves no org.create row.
    audit(c, who.email, org, "org.create", name, profile.billing_mode + ", admin " + form.email);
    // The plain password appears only in this answer; the user record was given login.hash.
    ex->reply(HttpResponse::ok(Json{{"id", org},
                                    {"panelUrl", c.public_url() + "/admin/panel"},
                                    {"credentials", {{"email", form.email}, {"password", login.password}}}}));
  });
}

HttpResponse set_status(Central& c, const Request& req, const User& who) {
  const std::string& id = req.params[0];
  if (auto refused = company_check(c, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const std::string status = get_string(*body, "status").value_or("");
  // A missing status reads as an empty string and is refused too, before the company or the audit
  // trail is touched.
  if (status != "active" && status != "suspended") return invalid("status");
  c.records->companies.set_status(id, status);
  audit(c, who.email, id, "org.status", c.records->companies.name(id), status);
  return HttpResponse::ok(Json{{"ok", true}});
}

// Only the hash of the new key is handed to the company record, so this answer is where the plain
// key can be read. The audit row names the company and leaves the key out.
HttpResponse rotate_key(Central& c, const Request& req, const User& who) {
  const std::string& id = req.params[0];
  if (auto refused = company_check(c, id)) return *refused;
  std::string key = generate_token();
  if (!c.records->companies.set_admin_key_hash(id, c.hasher.hash(key))) return central_error(500, "internal_error");
  audit(c, who.email, id, "org.rotate_key", c.records->companies.name(id));
  return HttpResponse::ok(Json{{"adminKey", key}});
}

// Adds one movement to a prepaid company's ledger and answers with the balance read back
// afterwards. The sign of the amount carries the direction, so an "ajuste" of -5 is accepted while
// a "regalo" of -5 is refused.
HttpResponse ledger(Central& c, const Request& req, const User& who) {
  const std::string& id = req.params[0];
  if (auto refused = company_check(c, id)) return *refused;
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const std::string kind = get_string(*body, "kind").value_or("");
  if (kind != "compra" && kind != "regalo" && kind != "ajuste") return invalid("kind");
  auto amount = get_number(*body, "amountUsd");
  // Only an adjustment takes balance away.
  const bool positive_only = kind != "ajuste";
  if (!amount || *amount == 0 || std::abs(*amount) > 1e6 || (positive_only && *amount < 0)) {
    return invalid("amountUsd");
  }
  const std::string memo = trimmed(get_string(*body, "memo").value_or("")).substr(0, 200);
  auto& companies = c.records->companies;
  // Companies billed as "interno" take no movements; this is a conflict with the company's state,
  // not a bad field, hence 409.
  if (companies.billing_mode(id) != "prepago") return central_error(409, "not_prepaid");
  if (!companies.add_movement(id, kind, round_cents(*amount), memo, who.id, now_ms())) {
    return central_error(500, "internal_error");
  }
  // The buffer is ample: kind is one of three short words and the amount is at most a million
  // either way, so the longest text, "ajuste $-1000000.00", has 19 characters.
  char detail[64];
  std::snprintf(detail, sizeof detail, "%s $%.2f", kind.c_str(), round_cents(*amount));
  audit(c, who.email, id, "org.ledger", companies.name(id), detail);
  return HttpResponse::ok(Json{{"balance", companies.balance(id)}});
}

// The alphabet has 32 characters and leaves out I, O, 0 and 1, which are easily misread. Twelve
// independent picks give 32^12, or 2^60, possible codes after the prefix.
std::string new_invite_code() {
  static constexpr char k_alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code(k_invite_code_prefix);
  // sizeof also counts the string's closing NUL, so 1 is taken off; otherwise a code could contain
  // a NUL byte. randombytes_uniform picks without bias.
  for (int i = 0; i < 12; ++i) code.push_back(k_alphabet[randombytes_uniform(sizeof k_alphabet - 1)]);
  return code;
}

HttpResponse create_invite(Central& c, const Request& req, const User& who) {
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  if (body->contains("note") && !(*body)["note"].is_string() && !(*body)["note"].is_null()) return invalid("note");
  const std::string note = trimmed(get_string(*body, "note").value_or(""));
  if (note.size() > 200) return invalid("note");
  const int64_t now = now_ms();
  const std::string code = new_invite_code();
  // The prefix and the first four random characters, enough to tell invitations apart. The record
  // gets this and the hash, and the audit row gets only this, so the full code is found in the
  // answer alone.
  const std::string hint = code.substr(0, std::string_view(k_invite_code_prefix).size() + 4) + "…";
  std::string id = c.records->invitations.add(c.hasher.hash(code), hint, note, now + k_invite_ttl_ms, now);
  if (id.empty()) return central_error(500, "internal_error");
  audit(c, who.email, "", "invite.create", hint, note);
  return HttpResponse::ok(Json{{"id", id}, {"code", code}, {"expiresAt", now + k_invite_ttl_ms}});
}

HttpResponse revoke_invite(Central& c, const Request& req, const User& who) {
  const std::string& id = req.params[0];
  if (!well_formed_id(id)) return central_error(400, "bad_id", {{"field", "id"}});
  if (!c.records->invitations.exists(id)) return central_error(404, "not_found");
  // The invitation is known to exist by now, so a failed revoke is answered as one that is already
  // closed, not as unknown.
  if (!c.records->invitations.revoke(id, now_ms())) return central_error(409, "invite_closed");
  audit(c, who.email, "", "invite.revoke", id);
  return HttpResponse::ok(Json{{"ok", true}});
}

// The date is taken in UTC, so it does not shift with the server's time zone: 86400000 gives
// "1970-01-02".
std::string day_text(int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

HttpResponse providers(Central& c) {
  Json links = c.records->provisioning.gateway_links();
  Json out = Json::array();
  // Walks the fixed provider list instead of the stored links, so a provider without a link is
  // listed too, with an empty date.
  for (auto provider : k_gateway_providers) {
    std::string id(provider);
    out.push_back(Json{{"provider", id}, {"linked", links.contains(id) ? day_text(links[id].get<int64_t>()) : ""}});
  }
  return HttpResponse::ok(Json{{"providers", out}});
}

HttpResponse link_provider(Central& c, const Request& req, const User& who) {
  const std::string& provider = req.params[0];
  // The name is checked against the same list that providers shows, so no key is stored under an
  // unknown one.
  if (!provider_in(k_gateway_providers, provider)) return central_error(404, "unknown_provider");
  HttpResponse failure;
  auto body = object_body(req, failure);
  if (!body) return failure;
  const std::string key = trimmed(get_string(*body, "apiKey").value_or(""));
  if (key.size() < 8 || key.size() > 4096) return invalid("apiKey");
  if (!c.records->provisioning.link_gateway(provider, key, now_ms())) return central_error(500, "internal_error");
  // Records which provider was linked, never the key.
  audit(c, who.email, "", "gateway.link", provider);
  return HttpResponse::ok(Json{{"ok", true}});
}

}  // namespace

// create_company is the one asynchronous route, because it answers from a callback; the others
// return their response directly. The who given to the handlers is the name under which their
// changes are audited.
void register_super_routes(Router& r, Central& c) {
  using P = const Request&;
  using W = const User&;
  add_super(r, c, "GET", "/super/overview",
            [&c](P, W) { return HttpResponse::ok(c.records->companies.owner_overview(now_ms())); });
  add_super_async(r, c, "POST", "/super/org",
                  [&c](P req, W who, std::shared_ptr<Exchange> ex) { create_company(c, req, who, ex); });
  add_super(r, c, "POST", "/super/org/{id}/status", [&c](P req, W who) { return set_status(c, req, who); });
  add_super(r, c, "POST", "/super/org/{id}/rotate-key", [&c](P req, W who) { return rotate_key(c, req, who); });
  add_super(r, c, "POST", "/super/org/{id}/ledger", [&c](P req, W who) { return ledger(c, req, who); });
  add_super(r, c, "GET", "/super/audit",
            [&c](P, W) { return HttpResponse::ok(c.records->audit.recent(static_cast<int>(k_audit_rows))); });
  add_super(r, c, "POST", "/super/invites", [&c](P req, W who) { return create_invite(c, req, who); });
  add_super(r, c, "GET", "/super/invites",
            [&c](P, W) { return HttpResponse::ok(Json{{"invites", c.records->invitations.list()}}); });
  add_super(r, c, "DELETE", "/super/invites/{id}", [&c](P req, W who) { return revoke_invite(c, req, who); });
  add_super(r, c, "GET", "/super/providers", [&c](P, W) { return providers(c); });
  add_super(r, c, "POST", "/super/providers/{provider}", [&c](P req, W who) { return link_provider(c, req, who); });
}

}  // namespace k27
