// The user's machines and enrolment: each user sees only their own machines; a relay enrolment
// token enrols one machine, once, before it expires; tokens live in the database only as hashes.
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "central_process.h"

namespace k27::test {
namespace {

// `made` keeps the seed's answer in the order of the request: machines 0 and 1 are Ana's and 2 is
// Beto's. `ana` and `beto` are session tokens, not names.
class Machines : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    // Ana's second machine has no hostname, so that a test can see how the list shows a missing
    // one.
    made = seed({{"users",
                  {{{"email", "ana@example.com"}, {"name", "Ana"}, {"password", "correcta-1"}},
                   {{"email", "beto@example.com"}, {"name", "Beto"}, {"password", "otra-clave-9"}}}},
                 {"machines",
                  {{{"user", "ana@example.com"}, {"hostname", "sobremesa"}, {"os", "linux"}},
                   {{"user", "ana@example.com"}, {"os", "win32"}},
                   {{"user", "beto@example.com"}, {"hostname", "portatil-beto"}, {"os", "darwin"}}}}});
    ana = session_of("ana@example.com", "correcta-1");
    beto = session_of("beto@example.com", "otra-clave-9");
  }
  json machines_of(const std::string& token) {
    auto r = central->call("GET", "/me/machines", nullptr, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["machines"];
  }
  std::string enroll_token(const std::string& session) {
    auto r = central->call("POST", "/me/enroll-token", nullptr, session);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("enrollToken", "");
  }

  json made;
  std::string ana, beto;
};

TEST_F(Machines, EachUserSeesOnlyTheirOwnMachines) {
  auto mine = machines_of(ana);
  ASSERT_EQ(mine.size(), 2u) << mine.dump();
  EXPECT_EQ(mine[0]["id"], made["machines"][0]["id"]);
  EXPECT_EQ(mine[0]["personName"], "Ana");
  EXPECT_EQ(mine[0]["hostname"], "sobremesa");
  EXPECT_EQ(mine[0]["os"], "linux");
  EXPECT_EQ(mine[0]["online"], false);
  // An unknown hostname is left out of the record, not sent as an empty string.
  EXPECT_FALSE(mine[1].contains("hostname"));
  EXPECT_EQ(mine[1]["os"], "win32");

  auto theirs = machines_of(beto);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]["id"], made["machines"][2]["id"]);

  EXPECT_EQ(central->call("GET", "/me/machines").status, 401);
}

TEST_F(Machines, AnEnrolmentTokenEnrolsOneMachineOnceForItsOwner) {
  const std::string token = enroll_token(ana);
  ASSERT_EQ(token.rfind("kelo_", 0), 0u) << token;
  EXPECT_NE(token, enroll_token(ana)) << "every request gets a fresh token";

  auto r = central->call("POST", "/machines/enroll", {{"token", token}, {"hostname", "nuevo-equipo"}, {"os", "linux"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = r.json()["machineId"];
  EXPECT_EQ(r.json()["machineToken"].get<std::string>().size(), 64u);

  auto mine = machines_of(ana);
  ASSERT_EQ(mine.size(), 3u);
  // The new machine comes after the two seeded ones.
  EXPECT_EQ(mine[2]["id"], id);
  EXPECT_EQ(mine[2]["hostname"], "nuevo-equipo");
  EXPECT_EQ(machines_of(beto).size(), 1u);

  // The second use is refused and, as the count below confirms, adds no record.
  auto again = central->call("POST", "/machines/enroll", {{"token", token}, {"hostname", "otro"}});
  EXPECT_EQ(again.status, 401) << again.body;
  EXPECT_FALSE(again.json().value("error", "").empty());
  EXPECT_EQ(machines_of(ana).size(), 3u);
  // It is a machine's token, not a way to sign in.
  EXPECT_EQ(central->call("POST", "/auth/token-login", {{"token", enroll_token(ana)}}).status, 401);
}

TEST_F(Machines, AnEnrolmentTokenExpires) {
  // The lifetime must be shortened before the token is requested, since the reply already carries
  // its expiry time.
  seed({{"settings", {{"relayTokenTtlMs", 300}}}});
  auto r = central->call("POST", "/me/enroll-token", nullptr, ana);
  ASSERT_EQ(r.status, 200);
  const auto token = r.json()["enrollToken"].get<std::string>();
  const auto expires_at = r.json()["expiresAt"].get<int64_t>();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // `now` is read after the reply, so a token made earlier with a lifetime of 300 ms cannot expire
  // later than now + 300.
  EXPECT_LE(expires_at, now + 300);
  // Waits out the rest of the lifetime plus a margin of 200 ms: with 290 ms left it sleeps 490.
  // The max() covers a token that has already expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, expires_at - now) + 200));
  EXPECT_EQ(central->call("POST", "/machines/enroll", {{"token", token}}).status, 401);
  EXPECT_EQ(machines_of(ana).size(), 2u);
}

// Covers tokens in different states: one enrolment token is left unspent, a second is spent to get
// a machine token, and both sessions are open. The central is still running while its files are
// read.
TEST_F(Machines, TokensAndPasswordsAreStoredOnlyAsHashes) {
  const std::string enrol = enroll_token(ana);
  auto r = central->call("POST", "/machines/enroll", {{"token", enroll_token(ana)}});
  ASSERT_EQ(r.status, 200);
  const std::string machine = r.json()["machineToken"];
  std::string stored;
  // Looks at the entries directly inside the data folder and does not go down into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data")) {
    stored += read_text(entry.path().string());
  }
  // Without this check, an empty read would let all the searches below pass.
  ASSERT_FALSE(stored.empty());
  for (const std::string& secret : {ana, beto, enrol, machine, std::string("correcta-1")}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << "found in the data folder: " << secret;
  }
}

}  // namespace
}  // namespace k27::test
