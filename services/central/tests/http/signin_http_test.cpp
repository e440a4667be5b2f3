// Sign-in against the real binary: password and token sign-in, registration, the session check,
// sign-out, expiry, the must-set-password rule, rate limits and malformed bodies.
#include <chrono>
#include <thread>

#include "central_process.h"

namespace k27::test {
namespace {

// Seeds the same four accounts before each test, and tests refer to them by position: 0
// administers Acme, 1 has no company, 2 has a company token but no password, 3 has both a token
// and a password. Adding an account anywhere but at the end shifts the indexes passed to
// company_token.
class SignIn : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    // The number in "company" is a position in the companies list of this same seed, so 0 means
    // Acme.
    made = seed({{"companies", {{{"name", "Acme"}}}},
                 {"users",
                  {{{"email", "ana@example.com"}, {"name", "Ana Pérez"}, {"password", "correcta-1"},
                    {"role", "org_admin"}, {"company", 0}},
                   {{"email", "beto@example.com"}, {"name", "Beto"}, {"password", "otra-clave-9"}},
                   {{"email", "nuevo@example.com"}, {"name", "Nuevo"}, {"company", 0}, {"companyToken", true}},
                   {{"email", "veterano@example.com"}, {"name", "Veterano"}, {"password", "ya-tengo-1"},
                    {"companyToken", true}}}}});
  }
  // Gives an empty text for an account whose seed answer holds no enrollToken, such as one seeded
  // without companyToken.
  std::string company_token(size_t user) { return made["users"][user].value("enrollToken", ""); }
  // Seeds settings alone, which leaves the accounts from SetUp in place. Call it before the
  // sign-in or seed that should feel the new value.
  void settings(const json& values) { seed({{"settings", values}}); }

  // The answer to the seed, in the order of the request; it carries the company ids and tokens
  // that the service made up.
  json made;
};

TEST_F(SignIn, EmailIsMatchedWithoutCaseOrBlanksAndAnswersTheSessionRecord) {
  // Only the email varies: capitals, spaces on both sides and a final tab must all lead to the
  // same account, and the answer gives the stored spelling, not the typed one.
  for (const char* typed : {"ana@example.com", "  Ana@Example.COM ", "ANA@EXAMPLE.COM\t"}) {
    auto r = login(typed, "correcta-1");
    ASSERT_EQ(r.status, 200) << typed << ": " << r.body;
    auto body = r.json();
    EXPECT_EQ(body["sessionToken"].get<std::string>().size(), 64u) << typed;
    EXPECT_EQ(body["email"], "ana@example.com") << typed;
    EXPECT_EQ(body["name"], "Ana Pérez");
    EXPECT_EQ(body["role"], "org_admin");
    EXPECT_EQ(body["orgId"], made["companies"][0]["id"]);
    EXPECT_EQ(body["mustSetPassword"], false);

    // The new token is used at once, which shows that the session was stored and not merely
    // described in the answer.
    auto me = central->call("GET", "/auth/me", nullptr, body["sessionToken"]);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["email"], "ana@example.com");
    EXPECT_EQ(me.json()["role"], "org_admin");
  }
  // A member without a company answers a null orgId rather than an empty text.
  EXPECT_TRUE(login("beto@example.com", "otra-clave-9").json()["orgId"].is_null());
}

TEST_F(SignIn, WrongCredentialsAreRefusedAlikeWithoutRevealingAccounts) {
  struct Row {
    const char* name;
    json body;
    int status;
  };
  // A well-formed but wrong pair gets 401, and a body that can't be a sign-in gets 400. An email
  // of blanks is trimmed to nothing, so it counts as absent. The row with another account's
  // password shows that a password is checked against its own account only.
  const Row rows[] = {
      {"wrong password", {{"email", "ana@example.com"}, {"password", "incorrecta"}}, 401},
      {"unknown email", {{"email", "nadie@example.com"}, {"password", "correcta-1"}}, 401},
      {"account without a password", {{"email", "nuevo@example.com"}, {"password", "lo-que-sea"}}, 401},
      {"password of another account", {{"email", "ana@example.com"}, {"password", "otra-clave-9"}}, 401},
      {"empty password", {{"email", "ana@example.com"}, {"password", ""}}, 400},
      {"no email", {{"password", "correcta-1"}}, 400},
      {"email not a text", {{"email", 7}, {"password", "correcta-1"}}, 400},
      {"blank email", {{"email", "   "}, {"password", "correcta-1"}}, 400},
  };
  std::string refusal;
  for (const auto& row : rows) {
    auto r = central->call("POST", "/auth/login", row.body);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
    ASSERT_TRUE(r.json().contains("error")) << row.name;
    EXPECT_FALSE(r.json()["error"].get<std::string>().empty()) << row.name;
    EXPECT_FALSE(r.json().contains("sessionToken")) << row.name;
    if (row.status == 401) {
      // The first 401 sets the text and the later ones must equal it. A different wording for an
      // unknown email or an account without a password would tell a caller which emails exist.
      if (refusal.empty()) refusal = r.json()["error"];
      EXPECT_EQ(r.json()["error"], refusal) << row.name << " must read like every other refusal";
    }
  }
}

TEST_F(SignIn, SignOutRevokesOnlyThatSessionsToken) {
  // Both sessions are opened before the sign-out, so the second one can show that the other
  // sessions of the account survive it.
  std::string first = session_of("ana@example.com", "correcta-1");
  std::string second = session_of("ana@example.com", "correcta-1");
  ASSERT_NE(first, second);
  // Proves that the token worked on this route, so the 401 after the sign-out is due to the
  // sign-out.
  ASSERT_EQ(central->call("GET", "/me/machines", nullptr, first).status, 200);

  auto out = central->call("POST", "/auth/logout", nullptr, first);
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, first).status, 401);
  EXPECT_EQ(central->call("GET", "/me/machines", nullptr, first).status, 401);
  EXPECT_EQ(central->call("POST", "/me/enroll-token", nullptr, first).status, 401);
  // Signing out twice is not a quiet success: the revoked token is refused here as on any other
  // route tried.
  EXPECT_EQ(central->call("POST", "/auth/logout", nullptr, first).status, 401);
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, second).status, 200);

  // Tokens that were never issued get the same status as a revoked one, with an error text in the
  // body.
  for (const char* bad : {"", "not-a-token", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    auto r = central->call("GET", "/auth/me", nullptr, bad);
    EXPECT_EQ(r.status, 401) << "token '" << bad << "'";
    EXPECT_TRUE(r.json().contains("error"));
  }
}

TEST_F(SignIn, SessionsExpire) {
  // Set before the sign-in, whose session takes its expiry from it. Three seconds leave room for
  // the check that the session works while it lasts.
  settings({{"sessionTtlMs", 3000}});
  auto r = login("ana@example.com", "correcta-1");
  ASSERT_EQ(r.status, 200);
  const auto token = r.json()["sessionToken"].get<std::string>();
  const auto expires_at = r.json()["expiresAt"].get<int64_t>();
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, token).status, 200);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Waits for the expiry that the service reported, not for a fixed time, so a slow sign-in does
  // not upset the test. With 2900 ms left it sleeps 3100. If the expiry has already passed, the
  // difference is negative and max turns it into 0, leaving the 200 ms margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, expires_at - now) + 200));
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, token).status, 401);
  EXPECT_EQ(central->call("GET", "/me/machines", nullptr, token).status, 401);
}

TEST_F(SignIn, AnAccountIsLockedAfterItsAttemptsEvenWithTheRightPassword) {
  settings({{"accountAttempts", 3}});
  // The three spellings must add up on one account. If attempts were counted by the typed text,
  // each spelling would hold a single attempt and the account would stay open.
  for (const char* typed : {"ana@example.com", "ANA@example.com", " ana@example.com"}) {
    EXPECT_EQ(login(typed, "incorrecta").status, 401);
  }
  // The right password is used so that only the lock can explain the refusal: the limit wins over
  // a correct sign-in.
  auto locked = login("ana@example.com", "correcta-1");
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_FALSE(locked.json()["error"].get<std::string>().empty());
  EXPECT_FALSE(locked.header("retry-after").empty());
  // Another account from the same address is not affected.
  EXPECT_EQ(login("beto@example.com", "otra-clave-9").status, 200);
}

TEST_F(SignIn, AnAddressIsLimitedAcrossAccountsButSuccessesDoNotCount) {
  // The account limit is raised to 100 so that each 429 below can come only from the address limit
  // of 3.
  settings({{"addressAttempts", 3}, {"accountAttempts", 100}});
  // The requests all come from this machine, so the forwarded header is what makes them count as
  // two different addresses.
  const Headers here = {{"X-Forwarded-For", "198.51.100.9, 203.0.113.7"}};
  const Headers elsewhere = {{"X-Forwarded-For", "198.51.100.2"}};
  // Four successes are one more than the limit. If they counted, the fourth would already get a
  // 429.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("beto@example.com", "otra-clave-9", here).status, 200) << i;
  // One failure on each of three accounts: no account is near its own limit, but the address
  // reaches 3.
  for (const char* guess : {"a@example.com", "b@example.com", "c@example.com"}) {
    EXPECT_EQ(login(guess, "adivina", here).status, 401) << guess;
  }
  EXPECT_EQ(login("ana@example.com", "correcta-1", here).status, 429);
  // Token sign-in shares the address count with password sign-in, so even a valid token is refused
  // here.
  EXPECT_EQ(central->call("POST", "/auth/token-login", {{"token", company_token(2)}}, {}, here).status, 429);
  // The same account gets in from another address, so the block lies on the address and not on the
  // account.
  EXPECT_EQ(login("ana@example.com", "correcta-1", elsewhere).status, 200);
}

TEST_F(SignIn, TokenSignInMustSetAPasswordOnceAndOnlyThatSessionMaySkipTheCurrentOne) {
  // Blanks and a line break around the token, as left by a careless paste, must be trimmed.
  auto r = central->call("POST", "/auth/token-login", {{"token", "  " + company_token(2) + "\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["mustSetPassword"], true);
  EXPECT_EQ(r.json()["email"], "nuevo@example.com");
  EXPECT_EQ(r.json()["name"], "Nuevo");
  EXPECT_EQ(r.json()["orgId"], made["companies"][0]["id"]);
  const std::string token_session = r.json()["sessionToken"];

  // Seven characters are too few. The refusal leaves the session as it was, still allowed to set a
  // first password without a current one.
  EXPECT_EQ(central->call("POST", "/auth/password", {{"password", "1234567"}}, token_session).status, 400);
  auto set = central->call("POST", "/auth/password", {{"password", "contraseña"}}, token_session);
  ASSERT_EQ(set.status, 200) << set.body;
  // The flag clears on the session already open, with no new sign-in.
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, token_session).json()["mustSetPassword"], false);

  // Now it has a password: changing it again needs the current one, from any session.
  const std::string password_session = session_of("nuevo@example.com", "contraseña");
  // The three attempts separate the cases: no current password is an incomplete request (400), a
  // wrong one is a refusal (403), and the right one makes the change. The token session has lost
  // its exemption by now.
  auto again = central->call("POST", "/auth/password", {{"password", "otra-nueva-1"}}, token_session);
  EXPECT_EQ(again.status, 400) << again.body;
  auto wrong = central->call("POST", "/auth/password", {{"password", "otra-nueva-1"}, {"currentPassword", "no"}},
                             token_session);
  EXPECT_EQ(wrong.status, 403) << wrong.body;
  auto changed = central->call("POST", "/auth/password",
                               {{"password", "otra-nueva-1"}, {"currentPassword", "contraseña"}}, token_session);
  EXPECT_EQ(changed.status, 200) << changed.body;
  // A password change ends every other session of the account.
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, password_session).status, 401);
  EXPECT_EQ(login("nuevo@example.com", "contraseña").status, 401);
  EXPECT_EQ(login("nuevo@example.com", "otra-nueva-1").status, 200);

  // A token sign-in of someone who has a password opens an ordinary session.
  auto veteran = central->call("POST", "/auth/token-login", {{"token", company_token(3)}});
  ASSERT_EQ(veteran.status, 200) << veteran.body;
  EXPECT_EQ(veteran.json()["mustSetPassword"], false);
  // The exemption depends on the account lacking a password, not on how the session was opened:
  // this one also came from a token and still must give the current password.
  EXPECT_EQ(central->call("POST", "/auth/password", {{"password", "sin-la-actual"}}, veteran.json()["sessionToken"])
                .status,
            400);
  // Without a session nothing is set.
  EXPECT_EQ(central->call("POST", "/auth/password", {{"password", "sin-sesion-1"}}).status, 401);
}

TEST_F(SignIn, TokenSignInRefusesUnknownMalformedAndExpiredTokens) {
  // The lifetime is set before the late account is seeded, so its token gets 300 ms and has run
  // out after the 500 ms sleep.
  settings({{"companyTokenTtlMs", 300}});
  auto late = seed({{"users", {{{"email", "tarde@example.com"}, {"companyToken", true}}}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  struct Row {
    const char* name;
    json token;
    int status;
  };
  // A token of the right form that is unknown or expired gets 401; one of the wrong form gets 400.
  // Taking 5 characters off removes the "kelo_" prefix from a real token, and substr would throw
  // if company_token had returned an empty text.
  const Row rows[] = {
      {"unknown", "kelo_0123456789abcdef0123456789abcdef01234567", 401},
      {"without the prefix", company_token(2).substr(5), 400},
      {"expired", late["users"][0]["enrollToken"], 401},
      {"not a text", 42, 400},
  };
  for (const auto& row : rows) {
    auto r = central->call("POST", "/auth/token-login", {{"token", row.token}});
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
    EXPECT_FALSE(r.json().value("error", "").empty()) << row.name;
  }
}

TEST_F(SignIn, RegistrationUsesAnInvitationOnceAndOpensTheOwnersSession) {
  // The first code is spent by the successful registration. The second stays unspent through the
  // refusals and is used at the end.
  auto codes = seed({{"invitations", {{{"code", "KELO-ALFA2026"}}, {{"code", "KELO-BETA2026"}}}}});
  auto form = [](const std::string& code, const std::string& email, const std::string& password) {
    return json{{"inviteCode", code},
                {"company", {{"name", " Nueva SL "}, {"employeesPlanned", 12}}},
                {"admin", {{"name", "Carla"}, {"email", email}, {"password", password}}}};
  };
  // The code in lower case with a final blank must match the seeded one, and the email is stored
  // trimmed and in lower case.
  auto r = central->call("POST", "/auth/register", form("kelo-alfa2026 ", "  Carla@Nueva.ES", "clave-segura"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["role"], "org_owner");
  EXPECT_EQ(r.json()["email"], "carla@nueva.es");
  EXPECT_TRUE(r.json()["orgId"].is_string());
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, r.json()["sessionToken"]).status, 200);
  EXPECT_EQ(login("carla@nueva.es", "clave-segura").status, 200);

  struct Row {
    const char* name;
    json body;
    int status;
  };
  // Rows that test something other than the invitation use the unspent code, so a used code can't
  // be the reason for their refusal. The 409 row writes the email in capitals to show that
  // duplicates are found after normalising.
  const Row rows[] = {
      {"invitation already used", form("KELO-ALFA2026", "otra@nueva.es", "clave-segura"), 403},
      {"unknown invitation", form("KELO-NOEXISTE", "otra@nueva.es", "clave-segura"), 403},
      {"invitation without the prefix", form("BETA2026", "otra@nueva.es", "clave-segura"), 403},
      {"email already registered", form("KELO-BETA2026", "CARLA@nueva.es", "clave-segura"), 409},
      {"short password", form("KELO-BETA2026", "otra@nueva.es", "corta"), 400},
      {"bad email", form("KELO-BETA2026", "otra.nueva.es", "clave-segura"), 400},
      {"no company", json{{"inviteCode", "KELO-BETA2026"}, {"admin", form("", "", "")["admin"]}}, 400},
  };
  for (const auto& row : rows) {
    auto refused = central->call("POST", "/auth/register", row.body);
    EXPECT_EQ(refused.status, row.status) << row.name << ": " << refused.body;
    EXPECT_FALSE(refused.json().value("error", "").empty()) << row.name;
  }
  // The refusals above used nothing up.
  EXPECT_EQ(central->call("POST", "/auth/register", form("KELO-BETA2026", "otra@nueva.es", "clave-segura")).status, 200);
}

TEST_F(SignIn, MalformedBodiesGetA400AndTheServiceCarriesOn) {
  // A valid session is sent along because /auth/password answers 401 without one, which would hide
  // how it treats the body.
  const std::string token = session_of("ana@example.com", "correcta-1");
  // Besides broken syntax, the list holds valid JSON that is not an object, bytes that are not
  // UTF-8 and a complete object with an extra brace after it. Eight bodies on five routes make
  // forty requests.
  const char* bodies[] = {"{", "[1,2]", "\"texto\"", "null", "42", "{\"email\": }", "\xff\xfe{}", "{\"a\":1}}"};
  for (const char* target : {"/auth/login", "/auth/token-login", "/auth/register", "/auth/password", "/machines/enroll"}) {
    for (const char* body : bodies) {
      auto r = central->call_raw("POST", target, body, token);
      EXPECT_EQ(r.status, 400) << target << " with " << body << ": " << r.body;
      EXPECT_FALSE(r.json().value("error", "").empty()) << target << " with " << body;
    }
  }
  // The process still serves, and the malformed sign-ins have locked neither the account nor the
  // address.
  EXPECT_EQ(login("ana@example.com", "correcta-1").status, 200);
}

}  // namespace
}  // namespace k27::test
