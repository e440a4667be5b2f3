#include "admin_fixture.h"

#include <filesystem>

#include "temp_dir.h"

namespace k27::test {

namespace {
const char* k_password = "clave-segura-1";

// Only the accounts that sign in get a password: hashing one costs a tenth of a second.
json user(const std::string& email, const std::string& role, int company, json person = nullptr,
          bool signs_in = false) {
  json u = {{"email", email}, {"name", email.substr(0, email.find('@'))}, {"role", role}};
  if (signs_in) u["password"] = k_password;
  if (company >= 0) u["company"] = company;
  if (!person.is_null()) u["person"] = person;
  return u;
}
}  // namespace

void AdminTest::SetUp() {
  CentralTest::SetUp();
  if (HasFatalFailure()) return;
  json users = {
      user("dueno@central.example", "super", -1, nullptr, true),
      user("owner@a.example", "org_owner", 0, nullptr, true),
      user("admin@a.example", "org_admin", 0, nullptr, true),
      user("viewer@a.example", "org_viewer", 0, nullptr, true),
      user("member@a.example", "member", 0, {{"capMonthUsd", 300}, {"capDayUsd", 30}}, true),
      user("team-owner@a.example", "org_viewer", 0),
      user("team-super@a.example", "org_viewer", 0),
      user("person@b.example", "member", 1, json::object()),
  };
  for (const char* role : {"admin", "owner", "super"}) {
    users.push_back(user(std::string("doomed-") + role + "@a.example", "member", 0, json::object()));
  }
  made = seed({{"companies", {{{"name", "Acme"}, {"balance", 100}}, {{"name", "Beta"}, {"billingMode", "interno"}}}},
               {"models",
                {{{"id", "opus"}, {"label", "Opus"}, {"engine", "claude"}, {"tier", "max"}},
                 {{"id", "mini"}, {"label", "Mini"}, {"engine", "codex"}, {"tier", "fast"}}}},
               {"users", users},
               {"machines", {{{"user", "member@a.example"}, {"hostname", "pc-member"}}, {{"user", "person@b.example"}}}},
               {"tasks",
                {{{"user", "member@a.example"}, {"title", "Arreglar login"}, {"costUsd", 1.25}, {"agoMs", 60000}},
                 {{"user", "member@a.example"}, {"title", "Migrar BD"}, {"status", "running"}, {"costUsd", 0.5}},
                 {{"user", "person@b.example"}, {"title", "Otra empresa"}, {"costUsd", 9}}}}});
  org_a = made["companies"][0]["id"];
  org_b = made["companies"][1]["id"];
  const auto& u = made["users"];
  member = u[4]["id"];
  member_key = u[4]["keyId"];
  teammates = {{"owner", u[5]["id"]}, {"super", u[6]["id"]}};
  other_person = u[7]["id"];
  other_key = u[7]["keyId"];
  doomed = {{"admin", u[8]["id"]}, {"owner", u[9]["id"]}, {"super", u[10]["id"]}};
  member_machine = made["machines"][0]["id"];
  other_machine = made["machines"][1]["id"];
  for (auto [role, email] : std::map<std::string, std::string>{{"super", "dueno@central.example"},
                                                                {"owner", "owner@a.example"},
                                                                {"admin", "admin@a.example"},
                                                                {"viewer", "viewer@a.example"},
                                                                {"member", "member@a.example"}}) {
    sessions[role] = session_of(email, k_password);
  }
}

std::string AdminTest::stored_bytes() {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data")) {
    if (entry.is_regular_file()) out += read_text(entry.path().string());
  }
  return out;
}

}  // namespace k27::test
