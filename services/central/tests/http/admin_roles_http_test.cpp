// Who may call what under /admin/ and /super/: one table of operations with the status each
// role gets, run against the real service. A member reaches no admin path, a viewer changes
// nothing, an admin cannot touch keys, full trust, providers, secrets or the panel team, and
// only the service owner reaches /super/ or names an organisation with `org=`.
#include <array>

#include "admin_fixture.h"

namespace k27::test {
namespace {

// Column order for the status arrays below: position i of a row's `status` is what k_roles[i] must
// get. The names also go to expand(), so a new role needs a column in all four arrays and a look
// at the fallbacks there.
constexpr std::array<const char*, 5> k_roles = {"member", "viewer", "admin", "owner", "super"};

// One row of the table. `path` and the strings inside `body` may hold marks such as {person} or
// {r}, which expand() fills anew for each role; a null `body` stands for an operation without one.
struct Operation {
  const char* method;
  std::string path;
  json body;
  std::array<int, 5> status;  // in the order of k_roles
};

// Four access levels, each one column stricter than the one before it. "admin" is index 2, so a
// k_operators row expects 200 from it and a k_owners row expects 403.
constexpr std::array<int, 5> k_readers = {403, 200, 200, 200, 200};
constexpr std::array<int, 5> k_operators = {403, 403, 200, 200, 200};
constexpr std::array<int, 5> k_owners = {403, 403, 403, 200, 200};
constexpr std::array<int, 5> k_service_owner = {403, 403, 403, 403, 200};

// Replaces `mark` from left to right. The search goes on after the inserted value, so a value that
// contains its own mark is not expanded again. `mark` must not be empty: find() would match at
// every step and the loop would not end.
std::string replace_all(std::string text, const std::string& mark, const std::string& value) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

class AdminRoles : public AdminTest {
 protected:
  // Fills the placeholders for one role; each role that may remove or replace something has its
  // own target, so the rows do not depend on the order the roles run in.
  std::string expand(std::string text, const std::string& role) {
    // A role without an entry of its own borrows the admin's person or the owner's teammate. This
    // works only while such a role is expected to be refused; if it were let through, it would
    // remove the target that the admin or owner needs for its own run.
    const std::string own = doomed.count(role) ? role : "admin";
    const std::string team = teammates.count(role) ? role : "owner";
    // The owner and super store credentials under different providers. With a shared one, the
    // owner's DELETE would take away what super's PUT had stored, because the PUT row runs for all
    // roles before the DELETE row starts.
    const std::map<std::string, std::string> providers = {
        {"admin", "anthropic"}, {"owner", "openai"}, {"super", "google"}};
    std::string upper = role;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Marks are replaced one after another, over the text as already changed. The result does not
    // depend on their order as long as no value contains another mark.
    for (const auto& [mark, value] : std::map<std::string, std::string>{
             {"{person}", member}, {"{key}", member_key}, {"{machine}", member_machine}, {"{doomed}", doomed[own]},
             {"{team}", teammates[team]}, {"{org_a}", org_a}, {"{invite}", invite},
             {"{provider}", providers.count(role) ? providers.at(role) : "xai"}, {"{R}", upper}, {"{r}", role}}) {
      text = replace_all(text, mark, value);
    }
    return text;
  }
  // Empty until the test seeds an invitation, so it must be set before expand() meets {invite}.
  std::string invite;
};

// Finishes one row for all five roles, then once without a session, before it starts the next. Row
// order therefore matters: credentials, secrets and teammates are written before the rows that
// delete them, and caps are set on {key} before it is revoked.
TEST_F(AdminRoles, EachRoleReachesExactlyItsOperations) {
  // One invitation serves all roles, since the row that deletes it lets super alone through.
  invite = seed({{"invitations", {json::object()}}})["invitations"][0]["id"];
  // As "owner" the secrets rows store and then delete TOKEN_OWNER, while "super" works on
  // TOKEN_SUPER; the e-mail addresses carry the role too, so two roles never create the same one.
  // POST /admin/person appears twice because asking for the panel role org_admin raises the lowest
  // role allowed from admin to owner.
  const std::vector<Operation> table = {
      {"GET", "/admin/overview", nullptr, k_readers},
      {"POST", "/admin/person", {{"name", "Nuevo"}, {"email", "new-{r}@a.example"}}, k_operators},
      {"POST", "/admin/person", {{"name", "Jefa"}, {"email", "boss-{r}@a.example"}, {"panelRole", "org_admin"}},
       k_owners},
      {"GET", "/admin/person/{person}", nullptr, k_readers},
      {"POST", "/admin/person/{person}/enroll-token", nullptr, k_operators},
      {"POST", "/admin/person/{person}/privacy", {{"level", "C"}}, k_operators},
      {"POST", "/admin/person/{person}/full-trust", {{"on", true}}, k_owners},
      {"POST", "/admin/person/{person}/report", {{"days", 7}}, k_operators},
      {"GET", "/admin/person/{person}/credentials", nullptr, k_owners},
      {"PUT", "/admin/person/{person}/credentials", {{"provider", "{provider}"}, {"apiKey", "sk-person-123456"}},
       k_owners},
      {"DELETE", "/admin/person/{person}/credentials/{provider}", nullptr, k_owners},
      {"GET", "/admin/models-catalog", nullptr, k_readers},
      {"GET", "/admin/person/{person}/models", nullptr, k_readers},
      {"PUT", "/admin/person/{person}/models", {{"allowed", {"opus"}}, {"default", "opus"}}, k_operators},
      {"GET", "/admin/person/{person}/directives", nullptr, k_readers},
      {"PUT", "/admin/person/{person}/directives", {{"instructions", "Commits en inglés"}, {"skills", json::array()}},
       k_operators},
      {"GET", "/admin/provisioning", nullptr, k_owners},
      {"PUT", "/admin/credentials", {{"provider", "{provider}"}, {"apiKey", "sk-company-123456"}}, k_owners},
      {"DELETE", "/admin/credentials/{provider}", nullptr, k_owners},
      {"PUT", "/admin/secrets", {{"name", "TOKEN_{R}"}, {"value", "valor"}}, k_owners},
      {"DELETE", "/admin/secrets/TOKEN_{R}", nullptr, k_owners},
      {"GET", "/admin/panel-users", nullptr, k_owners},
      {"POST", "/admin/panel-users", {{"name", "Panel"}, {"email", "panel-{r}@a.example"}, {"role", "org_viewer"}},
       k_owners},
      {"PUT", "/admin/panel-users/{team}", {{"role", "org_admin"}}, k_owners},
      {"DELETE", "/admin/panel-users/{team}", nullptr, k_owners},
      {"POST", "/admin/key/{key}/caps", {{"capMonthUsd", 100}, {"capDayUsd", 10}}, k_operators},
      {"POST", "/admin/key/{key}/revoke", nullptr, k_operators},
      {"POST", "/admin/machine/{machine}/stop", nullptr, k_operators},
      {"DELETE", "/admin/person/{doomed}", nullptr, k_operators},
      {"GET", "/super/overview", nullptr, k_service_owner},
      {"POST", "/super/org",
       {{"name", "Nueva"}, {"kind", "empresa"}, {"billingMode", "prepago"}, {"segment", "retail"},
        {"adminEmail", "jefe-{r}@nueva.example"}},
       k_service_owner},
      {"POST", "/super/org/{org_a}/status", {{"status", "active"}}, k_service_owner},
      {"POST", "/super/org/{org_a}/rotate-key", nullptr, k_service_owner},
      {"POST", "/super/org/{org_a}/ledger", {{"kind", "compra"}, {"amountUsd", 10}, {"memo", "panel dueño"}},
       k_service_owner},
      {"GET", "/super/audit", nullptr, k_service_owner},
      {"POST", "/super/invites", {{"note", "ACME"}}, k_service_owner},
      {"GET", "/super/invites", nullptr, k_service_owner},
      {"DELETE", "/super/invites/{invite}", nullptr, k_service_owner},
      {"GET", "/super/providers", nullptr, k_service_owner},
      {"POST", "/super/providers/openai", {{"apiKey", "sk-gateway-123456"}}, k_service_owner},
  };
  for (const auto& op : table) {
    for (size_t i = 0; i < k_roles.size(); ++i) {
      const std::string role = k_roles[i];
      std::string path = expand(op.path, role);
      // The service owner names the organisation it looks into.
      if (role == "super" && path.rfind("/admin/", 0) == 0) path += "?org=" + org_a;
      // Marks are filled in the serialized text, which reaches strings at any depth. A value with
      // a quote or a backslash would break or alter the JSON, so the values in expand() must stay
      // free of them.
      const json body = op.body.is_null() ? json(nullptr) : json::parse(expand(op.body.dump(), role));
      auto r = as(role, op.method, path, body);
      EXPECT_EQ(r.status, op.status[i]) << role << " " << op.method << " " << path << " → " << r.body;
      // A refusal must also say why, in a non-empty `error`.
      if (r.status == 403) {
        EXPECT_FALSE(r.json().value("error", "").empty()) << r.body;
      }
    }
    // The session check has to come before any lookup: by now the roles have removed some of these
    // targets, yet the answer must be 401 and not 404. The body goes out with its marks unfilled.
    auto anonymous = central->call(op.method, expand(op.path, "owner"), op.body);
    EXPECT_EQ(anonymous.status, 401) << "no session: " << op.method << " " << op.path;
  }
}

TEST_F(AdminRoles, OnlyTheServiceOwnerNamesAnOrganisation) {
  struct Case {
    const char* role;
    std::string query;
    int status;
  };
  // The role decides first, then the id: a company role gets 403 for any `org`, while super gets
  // 400 for a malformed id, 404 for a well-formed one that matches nothing, and 400 when it names
  // none.
  const std::vector<Case> cases = {
      {"owner", "?org=" + org_a, 403},  // even their own
      {"owner", "?org=" + org_b, 403},
      {"admin", "?org=" + org_b, 403},
      {"viewer", "?org=" + org_b, 403},
      {"super", "?org=" + org_b, 200},
      {"super", "?org=not-an-id", 400},
      {"super", "?org=00000000-0000-4000-8000-000000000000", 404},
      {"super", "", 400},  // the owner belongs to no organisation
  };
  for (const auto& c : cases) {
    auto r = as(c.role, "GET", "/admin/overview" + c.query);
    EXPECT_EQ(r.status, c.status) << c.role << " " << c.query << " → " << r.body;
  }
  auto r = as("super", "GET", "/admin/overview?org=" + org_b);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["org"]["name"], "Beta");
  ASSERT_EQ(r.json()["persons"].size(), 1u);
  EXPECT_EQ(r.json()["persons"][0]["id"], other_person);
  // A change made through `org=` lands in that organisation and nowhere else.
  EXPECT_EQ(as("super", "POST", "/admin/person/" + other_person + "/privacy?org=" + org_b, {{"level", "A"}}).status,
            200);
  EXPECT_EQ(as("super", "POST", "/admin/person/" + other_person + "/privacy?org=" + org_a, {{"level", "C"}}).status,
            404);
  // Still "A" shows two things: the change through org_b was stored, and the refused one through
  // org_a did not write "C".
  auto b = as("super", "GET", "/admin/overview?org=" + org_b).json();
  EXPECT_EQ(b["persons"][0]["privacy_level"], "A");
}

// An id that cannot be parsed gets 400. A well-formed id of another organisation gets 404, the
// same answer as for one that does not exist, so the caller does not learn that it is in use
// elsewhere.
TEST_F(AdminRoles, IdsInPathsThatAreMalformedOrAnotherOrganisationsAreRefused) {
  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/admin/person/nope", nullptr, 400},
      {"GET", "/admin/person/" + other_person, nullptr, 404},
      {"DELETE", "/admin/person/" + other_person, nullptr, 404},
      {"POST", "/admin/person/" + other_person + "/enroll-token", nullptr, 404},
      {"PUT", "/admin/person/" + other_person + "/credentials", {{"provider", "openai"}, {"apiKey", "sk-12345678"}}, 404},
      {"GET", "/admin/person/" + other_person + "/models", nullptr, 404},
      {"GET", "/admin/person/%27%20OR%201%3D1", nullptr, 400},
      {"POST", "/admin/key/" + other_key + "/revoke", nullptr, 404},
      {"POST", "/admin/key/" + other_key + "/caps", {{"capMonthUsd", 1}, {"capDayUsd", 1}}, 404},
      {"POST", "/admin/key/123/revoke", nullptr, 400},
      {"POST", "/admin/machine/" + other_machine + "/stop", nullptr, 404},
      {"POST", "/admin/machine/x/stop", nullptr, 400},
      {"PUT", "/admin/panel-users/" + other_person, {{"role", "org_owner"}}, 404},
      {"PUT", "/admin/secrets", {{"name", "X"}, {"value", "v"}, {"personId", other_person}}, 404},
      {"DELETE", "/admin/secrets/X?personId=bad", nullptr, 400},
  };
  // The owner may run all of these operations in its own company, as the table above shows, so
  // each refusal here comes from the id and not from the role.
  for (const auto& c : cases) {
    auto r = as("owner", c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " → " << r.body;
  }
  // A person's id has the right form but names no organisation, hence 404 and not 400.
  for (const auto& c : std::vector<std::pair<std::string, int>>{{"/super/org/abc/rotate-key", 400},
                                                              {"/super/org/" + other_person + "/rotate-key", 404}}) {
    EXPECT_EQ(as("super", "POST", c.first).status, c.second) << c.first;
  }
  // Nothing of company B changed.
  auto b = as("super", "GET", "/admin/overview?org=" + org_b).json();
  // One person left means the DELETE had no effect. The key still being active and without a cap
  // says the same of the revoke and caps requests.
  ASSERT_EQ(b["persons"].size(), 1u);
  EXPECT_EQ(b["persons"][0]["keys"][0]["status"], "active");
  EXPECT_TRUE(b["persons"][0]["keys"][0]["cap_month_usd"].is_null());
}

}  // namespace
}  // namespace k27::test
