// What the panels get back and what the service keeps: the overview's figures, once-shown
// credentials, secrets that never come back, the audit trail, and the owner's ledger rules.
#include "admin_fixture.h"

namespace k27::test {
namespace {

using Admin = AdminTest;

TEST_F(Admin, TheOverviewShowsEachPersonsMachineKeysAndSpend) {
  auto r = as("owner", "GET", "/admin/overview");
  ASSERT_EQ(r.status, 200) << r.body;
  auto o = r.json();
  EXPECT_EQ(o["org"]["name"], "Acme");
  EXPECT_EQ(o["org"]["balance"], 100.0);
  json card;
  for (const auto& p : o["persons"]) {
    if (p["id"] == member) card = p;
    EXPECT_NE(p["id"], other_person) << "a person of another company";
  }
  ASSERT_TRUE(card.is_object()) << o.dump();
  EXPECT_EQ(card["email"], "member@a.example");
  EXPECT_EQ(card["access_mode"], "metered");
  EXPECT_EQ(card["privacy_level"], "B");
  EXPECT_EQ(card["full_trust"], false);
  EXPECT_DOUBLE_EQ(card["spentMonth"].get<double>(), 1.75);
  ASSERT_EQ(card["machines"].size(), 1u);
  EXPECT_EQ(card["machines"][0]["id"], member_machine);
  EXPECT_EQ(card["machines"][0]["current_tasks"], json::array({"Migrar BD"}));
  ASSERT_EQ(card["keys"].size(), 1u);
  EXPECT_EQ(card["keys"][0]["status"], "active");
  EXPECT_EQ(card["keys"][0]["cap_month_usd"], 300.0);
  EXPECT_EQ(card["lastTask"]["title"], "Migrar BD");

  auto detail = as("viewer", "GET", "/admin/person/" + member).json();
  ASSERT_EQ(detail["tasks"].size(), 2u) << detail.dump();
  EXPECT_EQ(detail["tasks"][0]["status"], "running");
  ASSERT_FALSE(detail["days"].empty());
  EXPECT_GE(detail["days"][0]["requests"].get<int>(), 1);

  // A company billed at cost has no balance.
  EXPECT_TRUE(as("super", "GET", "/admin/overview?org=" + org_b).json()["org"]["balance"].is_null());
}

TEST_F(Admin, ANewPersonsTokenAndPasswordAreShownOnceAndWork) {
  auto r = as("admin", "POST", "/admin/person",
              {{"name", " Lucía "}, {"email", " Lucia@A.example "}, {"accessMode", "subscription"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string token = r.json()["enrollToken"];
  const std::string email = r.json()["credentials"]["email"];
  const std::string password = r.json()["credentials"]["password"];
  EXPECT_EQ(token.rfind("kelo_", 0), 0u);
  EXPECT_EQ(email, "lucia@a.example");
  EXPECT_GE(password.size(), 12u);

  auto web = login(email, password);
  ASSERT_EQ(web.status, 200) << web.body;
  EXPECT_EQ(web.json()["role"], "member");
  EXPECT_EQ(web.json()["orgId"], org_a);
  EXPECT_EQ(central->call("POST", "/auth/token-login", {{"token", token}}).status, 200);

  // Nothing the panels read later carries them, and the data folder keeps only hashes.
  const std::string id = r.json()["id"];
  for (const std::string& path : {std::string("/admin/overview"), "/admin/person/" + id}) {
    auto later = as("owner", "GET", path);
    EXPECT_EQ(later.body.find(token), std::string::npos) << path;
    EXPECT_EQ(later.body.find(password), std::string::npos) << path;
  }
  const std::string stored = stored_bytes();
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_EQ(stored.find(password), std::string::npos);

  EXPECT_EQ(as("owner", "POST", "/admin/person", {{"name", "Otra"}, {"email", "lucia@a.example"}}).status, 409);
  EXPECT_EQ(as("owner", "POST", "/admin/person", {{"name", "X"}, {"email", "x@a.example"}, {"accessMode", "gratis"}})
                .status,
            400);
}

TEST_F(Admin, KeysAndSecretsAreWriteOnly) {
  const std::string person_key = "sk-ant-person-SECRET-1111";
  const std::string company_key = "sk-proj-company-SECRET-2222";
  const std::string secret_value = "stripe-SECRET-3333";
  const std::string gateway_key = "sk-or-gateway-SECRET-4444";
  ASSERT_EQ(as("owner", "PUT", "/admin/person/" + member + "/credentials",
               {{"provider", "anthropic"}, {"apiKey", "  " + person_key + " "}})
                .status,
            200);
  auto set = as("owner", "PUT", "/admin/credentials", {{"provider", "openai"}, {"apiKey", company_key}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_FALSE(set.json().value("note", "").empty());
  ASSERT_EQ(as("owner", "PUT", "/admin/secrets", {{"name", "STRIPE_KEY"}, {"value", secret_value}, {"personId", member}})
                .status,
            200);
  ASSERT_EQ(as("super", "POST", "/super/providers/openrouter", {{"apiKey", gateway_key}}).status, 200);

  auto mine = as("owner", "GET", "/admin/person/" + member + "/credentials").json();
  ASSERT_EQ(mine["credentials"].size(), 1u);
  const std::string hint = mine["credentials"][0]["label"];
  EXPECT_EQ(hint, "sk-ant…1111");
  auto provisioning = as("owner", "GET", "/admin/provisioning").json();
  ASSERT_EQ(provisioning["secrets"].size(), 1u);
  EXPECT_EQ(provisioning["secrets"][0]["name"], "STRIPE_KEY");
  EXPECT_EQ(provisioning["secrets"][0]["person_id"], member);
  auto providers = as("super", "GET", "/super/providers").json()["providers"];
  ASSERT_EQ(providers.size(), 4u);
  for (const auto& p : providers) EXPECT_EQ(p["linked"].get<std::string>().empty(), p["provider"] != "openrouter");

  std::string read_back;
  for (const std::string& path : {std::string("/admin/overview"), std::string("/admin/provisioning"), "/admin/person/" + member + "/credentials",
                                  "/admin/person/" + member + "/directives"}) {
    read_back += as("owner", "GET", path).body;
  }
  read_back += as("super", "GET", "/super/providers").body + as("super", "GET", "/super/audit").body;
  read_back += central->control("GET", "/control/requests").body;
  const std::string stored = stored_bytes();
  for (const auto& secret : {person_key, company_key, secret_value, gateway_key}) {
    EXPECT_EQ(read_back.find(secret), std::string::npos) << "answered: " << secret;
    EXPECT_EQ(stored.find(secret), std::string::npos) << "stored in clear: " << secret;
  }

  EXPECT_EQ(as("owner", "PUT", "/admin/credentials", {{"provider", "acme"}, {"apiKey", company_key}}).status, 400);
  EXPECT_EQ(as("owner", "PUT", "/admin/credentials", {{"provider", "openai"}, {"apiKey", "short"}}).status, 400);
  EXPECT_EQ(as("owner", "PUT", "/admin/secrets", {{"name", "lower-case"}, {"value", "v"}}).status, 400);
  EXPECT_EQ(as("owner", "DELETE", "/admin/secrets/STRIPE_KEY").status, 404) << "the company has none of that name";
  EXPECT_EQ(as("owner", "DELETE", "/admin/secrets/STRIPE_KEY?personId=" + member).status, 200);
}

TEST_F(Admin, EveryChangeLeavesAnAuditRow) {
  ASSERT_EQ(as("admin", "POST", "/admin/person/" + member + "/privacy", {{"level", "A"}}).status, 200);
  ASSERT_EQ(as("owner", "PUT", "/admin/secrets", {{"name", "DEPLOY_TOKEN"}, {"value", "hunter2-value"}}).status, 200);
  ASSERT_EQ(as("admin", "POST", "/admin/key/" + member_key + "/revoke").status, 200);
  ASSERT_EQ(as("super", "POST", "/super/org/" + org_a + "/ledger", {{"kind", "regalo"}, {"amountUsd", 5}}).status, 200);
  // Refusals change nothing and are not changes.
  ASSERT_EQ(as("viewer", "POST", "/admin/person/" + member + "/privacy", {{"level", "C"}}).status, 403);
  ASSERT_EQ(as("admin", "POST", "/admin/person/" + member + "/privacy", {{"level", "Z"}}).status, 400);

  auto r = as("super", "GET", "/super/audit");
  ASSERT_EQ(r.status, 200);
  auto rows = r.json();
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 4u) << rows.dump(1);
  struct Expected {
    const char* admin;
    const char* action;
    const char* target;
  };
  // Newest first.
  const Expected expected[] = {{"dueno@central.example", "org.ledger", "Acme"},
                               {"admin@a.example", "key.revoke", "member@a.example"},
                               {"owner@a.example", "secret.set", "DEPLOY_TOKEN"},
                               {"admin@a.example", "person.privacy", "member@a.example"}};
  int64_t previous = INT64_MAX;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["admin"], expected[i].admin) << i;
    EXPECT_EQ(rows[i]["action"], expected[i].action) << i;
    EXPECT_EQ(rows[i]["target"], expected[i].target) << i;
    EXPECT_EQ(rows[i]["orgId"], org_a) << i;
    EXPECT_LE(rows[i]["ts"].get<int64_t>(), previous);
    previous = rows[i]["ts"];
  }
  EXPECT_EQ(rows[3]["detail"], "nivel A");
  EXPECT_EQ(r.body.find("hunter2"), std::string::npos);
}

TEST_F(Admin, RemovingAPersonEndsTheirAccess) {
  auto person = session_of("member@a.example", "clave-segura-1");
  ASSERT_EQ(as("owner", "PUT", "/admin/secrets", {{"name", "SU_TOKEN"}, {"value", "v-123"}, {"personId", member}}).status,
            200);
  ASSERT_EQ(as("admin", "DELETE", "/admin/person/" + member).status, 200);
  EXPECT_TRUE(as("owner", "GET", "/admin/provisioning").json()["secrets"].empty()) << "their secrets go with them";
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, person).status, 401);
  EXPECT_EQ(login("member@a.example", "clave-segura-1").status, 401);
  EXPECT_EQ(as("owner", "GET", "/admin/person/" + member).status, 404);
  // An admin does not remove the panel team, and nobody removes themself.
  auto boss = as("owner", "POST", "/admin/person", {{"name", "Jefa"}, {"email", "jefa@a.example"}, {"panelRole", "org_owner"}});
  ASSERT_EQ(boss.status, 200) << boss.body;
  EXPECT_EQ(as("admin", "DELETE", "/admin/person/" + boss.json()["id"].get<std::string>()).status, 403);
  auto me = as("owner", "GET", "/admin/panel-users").json()["users"];
  std::string owner_id;
  for (const auto& u : me) {
    if (u["email"] == "owner@a.example") owner_id = u["id"];
  }
  ASSERT_FALSE(owner_id.empty()) << me.dump();
  EXPECT_EQ(as("owner", "PUT", "/admin/panel-users/" + owner_id, {{"role", "member"}}).status, 409);
}

TEST_F(Admin, ModelPolicyAndDirectivesAreChecked) {
  const std::string path = "/admin/person/" + member;
  EXPECT_EQ(as("admin", "GET", path + "/models").json(), json({{"allowed", nullptr}, {"default", nullptr}}));
  struct Case {
    json body;
    int status;
  };
  const Case cases[] = {
      {{{"allowed", {"opus", "gpt-9"}}, {"default", nullptr}}, 400},  // not in the catalogue
      {{{"allowed", {"mini"}}, {"default", "opus"}}, 400},             // default outside the allowed
      {{{"allowed", "opus"}, {"default", nullptr}}, 400},
      {{{"allowed", {"mini"}}, {"default", "mini"}}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(as("admin", "PUT", path + "/models", c.body).status, c.status) << c.body;
  EXPECT_EQ(as("viewer", "GET", path + "/models").json(), json({{"allowed", {"mini"}}, {"default", "mini"}}));

  auto saved = as("admin", "PUT", path + "/directives",
                  {{"instructions", "  "}, {"skills", {{{"name", "reporte"}, {"content", "Pasos…"}}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_FALSE(saved.json().value("note", "").empty());
  EXPECT_EQ(as("admin", "GET", path + "/directives").json(),
            json({{"instructions", nullptr}, {"skills", {{{"name", "reporte"}, {"content", "Pasos…"}}}}}));
  EXPECT_EQ(as("admin", "PUT", path + "/directives", {{"skills", {{{"name", "vacía"}, {"content", ""}}}}}).status, 400);
}

TEST_F(Admin, TheOwnersLedgerKeysAndInvitations) {
  const std::string ledger = "/super/org/" + org_a + "/ledger";
  struct Case {
    const char* kind;
    double amount;
    int status;
  };
  const Case cases[] = {{"compra", -5, 400}, {"regalo", 0, 400}, {"ajuste", -5, 200}, {"compra", 20.5, 200},
                        {"donación", 5, 400}};
  for (const auto& c : cases) {
    auto r = as("super", "POST", ledger, {{"kind", c.kind}, {"amountUsd", c.amount}, {"memo", "panel dueño"}});
    EXPECT_EQ(r.status, c.status) << c.kind << " " << c.amount << " " << r.body;
  }
  EXPECT_EQ(as("super", "POST", ledger, {{"kind", "regalo"}, {"amountUsd", 1}}).json()["balance"], 116.5);
  EXPECT_EQ(as("super", "POST", "/super/org/" + org_b + "/ledger", {{"kind", "compra"}, {"amountUsd", 1}}).status, 409);

  auto first = as("super", "POST", "/super/org/" + org_a + "/rotate-key").json()["adminKey"].get<std::string>();
  auto second = as("super", "POST", "/super/org/" + org_a + "/rotate-key").json()["adminKey"].get<std::string>();
  EXPECT_NE(first, second);
  auto overview = as("super", "GET", "/super/overview");
  EXPECT_EQ(overview.body.find(second), std::string::npos);
  EXPECT_EQ(stored_bytes().find(second), std::string::npos);
  auto orgs = overview.json()["orgs"];
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[0]["hasAdminKey"], true);
  EXPECT_EQ(orgs[1]["hasAdminKey"], false);
  EXPECT_EQ(orgs[0]["persons"], 4);
  EXPECT_DOUBLE_EQ(orgs[0]["spent30"].get<double>(), 1.75);
  EXPECT_DOUBLE_EQ(orgs[0]["margin30"].get<double>(), 0.7);
  EXPECT_EQ(orgs[1]["billing_mode"], "interno");
  EXPECT_TRUE(orgs[1]["balance"].is_null());
  EXPECT_DOUBLE_EQ(overview.json()["totals"]["spent30"].get<double>(), 10.75);

  // An invitation code is shown once, registers one company, and a revoked one registers none.
  auto made = as("super", "POST", "/super/invites", {{"note", "ACME — Juan"}}).json();
  const std::string code = made["code"];
  EXPECT_EQ(code.rfind("KELO-", 0), 0u);
  auto revoked = as("super", "POST", "/super/invites", json::object()).json();
  ASSERT_EQ(as("super", "DELETE", "/super/invites/" + revoked["id"].get<std::string>()).status, 200);
  auto form = [](const std::string& invite, const std::string& email) {
    return json{{"inviteCode", invite},
                {"company", {{"name", "Registrada"}}},
                {"admin", {{"name", "Reg"}, {"email", email}, {"password", "registro-123"}}}};
  };
  EXPECT_EQ(central->call("POST", "/auth/register", form(revoked["code"], "r1@reg.example")).status, 403);
  EXPECT_EQ(central->call("POST", "/auth/register", form(code, "r2@reg.example")).status, 200);
  auto list = as("super", "GET", "/super/invites");
  EXPECT_EQ(list.body.find(code), std::string::npos);
  auto invites = list.json()["invites"];
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0]["status"], "revoked");
  EXPECT_EQ(invites[1]["status"], "used");
  EXPECT_EQ(invites[1]["used_by"], "Registrada");
  EXPECT_EQ(invites[1]["note"], "ACME — Juan");
  EXPECT_EQ(invites[1]["code_hint"], code.substr(0, 9) + "…");
  EXPECT_EQ(as("super", "DELETE", "/super/invites/" + invites[1]["id"].get<std::string>()).status, 409);
}

TEST_F(Admin, ACompanyCreatedByTheOwnerComesWithItsAdministrator) {
  auto r = as("super", "POST", "/super/org",
              {{"name", " Nueva SA "}, {"kind", "empresa"}, {"billingMode", "interno"}, {"segment", "lab"},
               {"adminEmail", "Jefe@Nueva.example"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string panel = r.json()["panelUrl"];
  EXPECT_EQ(panel.substr(panel.size() - 12), "/admin/panel");
  const std::string password = r.json()["credentials"]["password"];
  auto boss = login("jefe@nueva.example", password);
  ASSERT_EQ(boss.status, 200) << boss.body;
  EXPECT_EQ(boss.json()["role"], "org_owner");
  const std::string token = boss.json()["sessionToken"];
  auto own = central->call("GET", "/admin/overview", nullptr, token).json();
  EXPECT_EQ(own["org"]["name"], "Nueva SA");
  EXPECT_TRUE(own["persons"].empty());
  EXPECT_EQ(as("super", "POST", "/super/org", {{"name", "Dup"}, {"billingMode", "prepago"}, {"adminEmail", "jefe@nueva.example"}})
                .status,
            409);
  EXPECT_EQ(as("super", "POST", "/super/org", {{"name", "X"}, {"billingMode", "gratis"}, {"adminEmail", "a@b.example"}})
                .status,
            400);
}

}  // namespace
}  // namespace k27::test
