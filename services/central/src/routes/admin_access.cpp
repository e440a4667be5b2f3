/*
 * Puts a session and role check in front of every route registered through it. Each add_ function
 * wraps its handler in a lambda that first calls admin_caller or super_caller; when that returns
 * nothing, the HttpResponse it filled in becomes the answer and the handler never runs. A handler
 * for the organisation panel therefore receives an AdminCaller whose organisation is already
 * resolved. The lambdas hold the Central by reference, so it has to outlive the router.
 */
#include "routes/admin_access.h"

#include <cctype>

#include "k27/clock.h"
#include "messages.h"

namespace k27 {

namespace {

// A role not listed here, such as "member", has no tier, and admin_caller answers it with 403.
// "super" and "org_owner" share Owner, so code that must tell them apart compares the role itself.
std::optional<Tier> tier_of(const std::string& role) {
  if (role == "org_owner" || role == "super") return Tier::Owner;
  if (role == "org_admin") return Tier::Admin;
  if (role == "org_viewer") return Tier::Viewer;
  return std::nullopt;
}

// The caller and the organisation they act on, or the refusal to answer.
std::optional<AdminCaller> admin_caller(const Request& req, Central& c, Tier needed, HttpResponse& failure) {
  auto who = signed_in(req, c);
  if (!who) {
    failure = unauthorized();
    return std::nullopt;
  }
  auto tier = tier_of(who->user.role);
  const bool owner_of_service = who->user.role == "super";
  auto named = req.query_value("org");
  // Only the service owner looks into other organisations; for anyone else `org=` is refused
  // even when it names their own, so a client bug cannot pass unnoticed.
  if (!tier || (named && !owner_of_service)) {
    failure = central_error(403, "forbidden");
    return std::nullopt;
  }
  // Tiers compare by enum value: an org_viewer (0) on a route needing Admin (1) is refused, an
  // org_owner (2) passes.
  if (*tier < needed) {
    failure = central_error(403, "forbidden");
    return std::nullopt;
  }
  // A service owner whose own record has no organisation must send `org=`; leaving it out or empty
  // ends in org_required.
  std::string org = named.value_or(who->user.org_id);
  if (org.empty()) {
    failure = central_error(400, "org_required");
    return std::nullopt;
  }
  if (!well_formed_id(org)) {
    failure = central_error(400, "bad_id", {{"field", "org"}});
    return std::nullopt;
  }
  if (!c.records->companies.exists(org)) {
    failure = central_error(404, "not_found");
    return std::nullopt;
  }
  return AdminCaller{who->user, org, *tier};
}

std::optional<User> super_caller(const Request& req, Central& c, HttpResponse& failure) {
  auto who = signed_in(req, c);
  if (!who) {
    failure = unauthorized();
    return std::nullopt;
  }
  // Compares the role and not the tier, because Tier::Owner would also let an org_owner in.
  if (who->user.role != "super") {
    failure = central_error(403, "forbidden");
    return std::nullopt;
  }
  return who->user;
}

}  // namespace

void add_admin(Router& r, Central& c, const std::string& method, const std::string& pattern, Tier needed,
               AdminHandler handler) {
  r.add(method, pattern, [&c, needed, handler = std::move(handler)](const Request& req) {
    HttpResponse failure;
    auto who = admin_caller(req, c, needed, failure);
    return who ? handler(req, *who) : failure;
  });
}

void add_admin_async(Router& r, Central& c, const std::string& method, const std::string& pattern, Tier needed,
                     AsyncAdminHandler handler) {
  r.add_async(method, pattern,
              [&c, needed, handler = std::move(handler)](const Request& req, std::shared_ptr<Exchange> ex) {
                HttpResponse failure;
                auto who = admin_caller(req, c, needed, failure);
                // An async route has no return value to answer with, so the refusal goes out
                // through the exchange; past this point the handler must finish it.
                if (!who) return ex->reply(failure);
                handler(req, *who, std::move(ex));
              });
}

void add_super(Router& r, Central& c, const std::string& method, const std::string& pattern, SuperHandler handler) {
  r.add(method, pattern, [&c, handler = std::move(handler)](const Request& req) {
    HttpResponse failure;
    auto who = super_caller(req, c, failure);
    return who ? handler(req, *who) : failure;
  });
}

void add_super_async(Router& r, Central& c, const std::string& method, const std::string& pattern,
                     AsyncSuperHandler handler) {
  r.add_async(method, pattern, [&c, handler = std::move(handler)](const Request& req, std::shared_ptr<Exchange> ex) {
    HttpResponse failure;
    auto who = super_caller(req, c, failure);
    if (!who) return ex->reply(failure);
    handler(req, *who, std::move(ex));
  });
}

// The shape is 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23. Both cases of hex pass. The
// cast matters because std::isxdigit is undefined for negative char values.
bool well_formed_id(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

// An empty result means the handler may go on.
std::optional<HttpResponse> person_check(Central& c, const AdminCaller& who, const std::string& id) {
  if (!well_formed_id(id)) return central_error(400, "bad_id", {{"field", "id"}});
  if (!c.records->persons.is_person_of(id, who.org_id)) return central_error(404, "not_found");
  return std::nullopt;
}

void audit(Central& c, const std::string& actor, const std::string& org_id, const std::string& action,
           const std::string& target, const std::string& detail) {
  c.records->audit.record(AuditEntry{actor, org_id, action, target, detail}, now_ms());
}

HttpResponse noted(const std::string& note) { return HttpResponse::ok(Json{{"ok", true}, {"note", note}}); }

}  // namespace k27
