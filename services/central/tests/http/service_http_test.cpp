// The process and its edges: command line, data folder, Host and CORS checks, and the
// test-control API (request log without secrets, faults, reset).
#include <sys/stat.h>

#include <cstdio>

#include "central_process.h"

namespace k27::test {
namespace {

// Masks off the file type bits, so a private folder gives 0700 and not its whole st_mode. A path
// that can't be read gives -1, which equals no mode, so a missing file fails the comparison. The
// test output prints modes in decimal: 0700 shows as 448, 0600 as 384.
int mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(CentralCommandLine, RefusesBadArgumentsWithAMessage) {
  TempDir dir;
  struct Row {
    std::vector<std::string> args;
    const char* says;
  };
  // The value 70000 is all digits but above 65535, so the range is checked as well as the
  // spelling. The two rows that end on a bare flag cover an option whose value is absent.
  const Row rows[] = {
      {{"--port", "abc"}, "not a port number"},
      {{"--port", "70000"}, "not a port number"},
      {{"--control-port"}, "needs a port number"},
      {{"--data"}, "needs a folder"},
      {{"--public-url", "ftp://central.example.com"}, "not an http or https base URL"},
      {{"--public-url", "https://central.example.com/app"}, "not an http or https base URL"},
      {{"--verbose"}, "unknown argument '--verbose'"},
  };
  for (const auto& row : rows) {
    // HOME points into the temporary folder because the default data folder lives under it: a run
    // that got past its arguments would write there and not in the home of whoever runs the tests.
    ChildProcess child(central_binary(), row.args, {{"HOME", dir.path()}});
    std::string error;
    EXPECT_FALSE(child.start(error, 5000));
    // Exit code 2 is kept for bad arguments; a start that fails on its data folder exits with 1,
    // as the next test expects.
    EXPECT_EQ(child.wait_exit(5000), 2) << row.args[0];
    EXPECT_NE(child.output().find(row.says), std::string::npos) << child.output();
  }
  ChildProcess help(central_binary(), {"--help"});
  std::string ignored;
  // The result of start is not checked, since a process that prints its help and exits never
  // serves. Only the exit code and the text count.
  help.start(ignored, 5000);
  EXPECT_EQ(help.wait_exit(5000), 0);
  EXPECT_NE(help.output().find("--public-url"), std::string::npos);
}

TEST(CentralDataFolder, IsPrivateAndHeldByOneCentral) {
  TempDir dir;
  const std::string data = dir.path() + "/datos";
  CentralProcess first(data);
  std::string error;
  ASSERT_TRUE(first.start(error)) << error;
  EXPECT_EQ(mode_of(data), 0700);
  EXPECT_EQ(mode_of(data + "/secrets.json"), 0600);
  EXPECT_EQ(mode_of(data + "/central.db"), 0600);

  // Needs the first process still running on the same folder. The message is checked too, because
  // exit code 1 alone would also fit a problem with the secrets file.
  CentralProcess second(data);
  EXPECT_FALSE(second.start(error));
  EXPECT_EQ(second.child().wait_exit(5000), 1);
  EXPECT_NE(second.child().output().find("already running"), std::string::npos) << second.child().output();

  // Without its key the database's tokens mean nothing: a damaged or lost secrets file stops
  // the start instead of silently signing everyone out.
  first.child().stop();
  const std::string secrets = data + "/secrets.json";
  // Read before the loop spoils the file, so that the same bytes can be put back afterwards.
  const std::string kept = read_text(secrets);
  struct Row {
    const char* name;
    bool remove;
    const char* says;
  };
  // The rows build on each other: the first leaves an unclosed object in the file, the second
  // deletes that file. Both must end the start with exit code 1 and tell the cause apart by
  // message.
  const Row rows[] = {{"damaged", false, "is not a JSON object"}, {"missing", true, "is missing"}};
  for (const auto& row : rows) {
    if (row.remove) std::remove(secrets.c_str());
    else ASSERT_TRUE(write_text(secrets, "{roto", 0600));
    CentralProcess again(data);
    EXPECT_FALSE(again.start(error)) << row.name;
    EXPECT_EQ(again.child().wait_exit(5000), 1) << row.name;
    EXPECT_NE(again.child().output().find(row.says), std::string::npos) << again.child().output();
  }
  ASSERT_TRUE(write_text(secrets, kept, 0600));
  // Starting again with the old secrets shows that the failed starts neither spoiled the database
  // nor left the folder held.
  CentralProcess restored(data);
  EXPECT_TRUE(restored.start(error)) << error;

  // The default folder lives under HOME.
  ChildProcess by_home(central_binary(), {"--port", "0"}, {{"HOME", dir.path()}});
  // No --data was passed, so finding the secrets file below HOME proves which folder was chosen.
  ASSERT_TRUE(by_home.start(error)) << error;
  EXPECT_EQ(mode_of(dir.path() + "/.k27-central/secrets.json"), 0600);
}

TEST(CentralRequests, OnlyLoopbackHostsAndTheApplicationsOriginsAreServed) {
  TempDir dir;
  // The public URL is given with capitals and a final slash, while browsers send origins in lower
  // case without one. The third row passes only if the URL is normalised before it is compared.
  CentralProcess central(dir.path() + "/data", {"--public-url", "https://Central.Example.com/"});
  std::string error;
  ASSERT_TRUE(central.start(error)) << error;
  struct Row {
    Headers headers;
    int status;
  };
  // The last two rows keep an allowed Origin and change only Host, so their 403 can come from the
  // Host check alone. The public URL adds an allowed origin but not an allowed Host: its own name
  // is refused there.
  const Row rows[] = {
      {{{"Origin", "kelo://app"}}, 204},
      {{{"Origin", "http://localhost:1420"}}, 204},
      {{{"Origin", "https://central.example.com"}}, 204},
      {{{"Origin", "http://127.0.0.1:" + std::to_string(central.port())}}, 204},
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "kelo://app"}, {"Host", "central.example.com"}}, 403},
      {{{"Origin", "kelo://app"}, {"Host", "evil.example:" + std::to_string(central.port())}}, 403},
  };
  for (const auto& row : rows) {
    Headers headers = row.headers;
    // This header is what makes an OPTIONS request a CORS preflight.
    headers.emplace_back("Access-Control-Request-Method", "POST");
    auto r = http_request(central.port(), "OPTIONS", "/auth/login", "", headers);
    EXPECT_EQ(r.status, row.status) << row.headers[0].second << " " << (row.headers.size() > 1 ? row.headers[1].second : "");
    if (row.status == 204) {
      // The answer must repeat the very origin that was sent, not a wildcard.
      EXPECT_EQ(r.header("access-control-allow-origin"), row.headers[0].second);
    }
  }
  // An allowed origin gets as far as the route, which refuses the credentials. The refusal needs
  // the CORS header as well, or the page could not read the error.
  auto r = central.call("POST", "/auth/login", {{"email", "x@example.com"}, {"password", "y"}}, {},
                        {{"Origin", "kelo://app"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("access-control-allow-origin"), "kelo://app");
  EXPECT_EQ(central.call("GET", "/no/such/path").status, 404);
}

class ControlApi : public CentralTest {};

TEST_F(ControlApi, TheRequestLogCarriesNoSecrets) {
  auto made = seed({{"users",
                     {{{"email", "ana@example.com"}, {"password", "correcta-1"}},
                      {{"email", "nuevo@example.com"}, {"companyToken", true}}}}});
  const std::string company_token = made["users"][1]["enrollToken"];
  const std::string session = session_of("ana@example.com", "correcta-1");
  // The session goes into the query string on purpose, so that a token in a URL is covered along
  // with those in bodies and the session argument.
  central->call("GET", "/auth/me?token=" + session, nullptr, session);
  auto enrol = central->call("POST", "/me/enroll-token", nullptr, session).json()["enrollToken"].get<std::string>();
  central->call("POST", "/machines/enroll", {{"token", enrol}, {"hostname", "equipo"}});
  central->call("POST", "/auth/token-login", {{"token", company_token}});
  central->call("POST", "/auth/password", {{"password", "nueva-clave-1"}, {"currentPassword", "correcta-1"}}, session);

  auto log = central->control("GET", "/control/requests");
  ASSERT_EQ(log.status, 200);
  // Searching the raw text finds a secret in whatever field it ends up, including ones this test
  // does not know about.
  const std::string text = log.body;
  for (const std::string& secret : {session, enrol, company_token, std::string("correcta-1"), std::string("nueva-clave-1")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "the log holds " << secret;
  }
  // Without this flag the loop would pass on a log that holds no sign-in at all. The email must
  // stay readable beside the redacted password, so dropping whole bodies would fail too.
  bool saw_login = false;
  const json entries = log.json()["requests"];
  for (const auto& entry : entries) {
    if (entry["path"] != "/auth/login") continue;
    saw_login = true;
    EXPECT_EQ(entry["body"]["email"], "ana@example.com");
    EXPECT_EQ(entry["body"]["password"], "[redacted]");
  }
  EXPECT_TRUE(saw_login);
}

TEST_F(ControlApi, FaultsAnswerInsteadOfTheRouteAndResetForgetsEverything) {
  seed({{"users", {{{"email", "ana@example.com"}, {"password", "correcta-1"}}}}});
  const std::string session = session_of("ana@example.com", "correcta-1");
  // The path is a regular expression, anchored here to match one route. With times at 1, the first
  // call gets the 503 and the given body, and the second reaches the real route again.
  auto fault = central->control("POST", "/control/fault",
                                {{"path", "^/me/machines$"}, {"status", 503}, {"body", {{"error", "caído"}}}, {"times", 1}});
  ASSERT_EQ(fault.status, 200) << fault.body;
  auto failed = central->call("GET", "/me/machines", nullptr, session);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.json()["error"], "caído");
  EXPECT_EQ(central->call("GET", "/me/machines", nullptr, session).status, 200);
  // An unclosed group is no valid expression, and it is refused when the fault is set, not when a
  // request is matched.
  EXPECT_EQ(central->control("POST", "/control/fault", {{"path", "("}}).status, 400);

  ASSERT_EQ(central->control("POST", "/control/reset").status, 200);
  // The session and the account are checked separately: the right password also gets a 401,
  // because the account itself is gone.
  EXPECT_EQ(central->call("GET", "/auth/me", nullptr, session).status, 401);
  EXPECT_EQ(login("ana@example.com", "correcta-1").status, 401);
  // The list need not be empty, since requests made after the reset may be in it. The test looks
  // instead for a path that was called only before the reset. The array check keeps an absent list
  // from passing as a cleared one.
  const json after_reset = central->control("GET", "/control/requests").json()["requests"];
  ASSERT_TRUE(after_reset.is_array());
  for (const auto& entry : after_reset) {
    EXPECT_NE(entry["path"], "/me/machines") << "the log was not cleared";
  }

  // Each seed breaks one rule: an email without an at sign, an unknown role, a machine of a user
  // who does not exist, a negative lifetime, and a text in place of a list.
  for (const json& bad : {json{{"users", {{{"email", "sin-arroba"}}}}}, json{{"users", {{{"email", "a@b.c"}, {"role", "rey"}}}}},
                          json{{"machines", {{{"user", "nadie@example.com"}}}}}, json{{"settings", {{"sessionTtlMs", -1}}}},
                          json{{"users", "no-es-lista"}}}) {
    auto r = central->control("POST", "/control/seed", bad);
    EXPECT_EQ(r.status, 400) << bad.dump() << ": " << r.body;
  }
}

}  // namespace
}  // namespace k27::test
