// Who may do what under /admin/ and /super/: the caller's organisation and tier come from their
// session, never from the request, except that the service owner names any organisation with
// `org=`. Every route states the tier it needs; ids in paths are checked for shape and for
// belonging to the caller's organisation before anything is read or changed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "routes/routes.h"

namespace k27 {

// What the caller may do in one organisation: see, operate (members, caps, skills), or
// everything (keys, full trust, providers and secrets, the panel team).
enum class Tier { Viewer = 0, Admin = 1, Owner = 2 };

struct AdminCaller {
  User user;
  std::string org_id;
  Tier tier = Tier::Viewer;
};

using AdminHandler = std::function<HttpResponse(const Request&, const AdminCaller&)>;
using AsyncAdminHandler = std::function<void(const Request&, const AdminCaller&, std::shared_ptr<Exchange>)>;
using SuperHandler = std::function<HttpResponse(const Request&, const User&)>;
using AsyncSuperHandler = std::function<void(const Request&, const User&, std::shared_ptr<Exchange>)>;

// Routes under /admin/ that answer only callers of at least `needed` in their organisation.
void add_admin(Router& r, Central& c, const std::string& method, const std::string& pattern, Tier needed,
               AdminHandler handler);
void add_admin_async(Router& r, Central& c, const std::string& method, const std::string& pattern, Tier needed,
                     AsyncAdminHandler handler);
// Routes under /super/: the service owner only.
void add_super(Router& r, Central& c, const std::string& method, const std::string& pattern, SuperHandler handler);
void add_super_async(Router& r, Central& c, const std::string& method, const std::string& pattern,
                     AsyncSuperHandler handler);

// Record ids are UUIDs; anything else is refused before a lookup.
bool well_formed_id(const std::string& id);
// The person `id` of the caller's organisation: 400 for a malformed id, 404 for anyone else's.
std::optional<HttpResponse> person_check(Central& c, const AdminCaller& who, const std::string& id);

// One audit row for a change.
void audit(Central& c, const std::string& actor, const std::string& org_id, const std::string& action,
           const std::string& target, const std::string& detail = {});
inline void audit(Central& c, const AdminCaller& who, const std::string& action, const std::string& target,
                  const std::string& detail = {}) {
  audit(c, who.user.email, who.org_id, action, target, detail);
}

// A 200 answer carrying a message the panel shows as a toast.
HttpResponse noted(const std::string& note);

}  // namespace k27
