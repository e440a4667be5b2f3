/*
 * Exercises the kernel's management routes over HTTP: policy, configuration, engine setup,
 * accounts, connections, attachments, sessions and the test controls. Tests usually change
 * something through one route and then confirm it through another, or in the kernel's secrets
 * file. Installs and account logins run as jobs, so a request returns an id that poll_job follows
 * until a wanted phase. Many refusals are kept in tables of inputs and expected codes. The order
 * of steps matters, since each test builds on the state its earlier requests left in the same
 * kernel.
 */
#include <sys/stat.h>

#include "kernel_fixture.h"

namespace k27::test {
namespace {

class ManagementHttp : public KernelTest {
 protected:
  // Asks every 50 ms, about 30 s with the default 600 attempts. On timeout it returns the last
  // state instead of failing, so callers check the phase themselves. Including "failed" in the set
  // ends the wait early when the job goes wrong.
  json poll_job(const std::string& path, const std::set<std::string>& until, int attempts = 600) {
    json job;
    for (int i = 0; i < attempts; ++i) {
      job = kernel->api("GET", path).json();
      if (until.count(job.value("phase", ""))) return job;
      usleep(50 * 1000);
    }
    return job;
  }
};

TEST_F(ManagementHttp, PolicyKeepsOmittedTogglesAndMarksOnboarded) {
  auto status = kernel->api("GET", "/setup/status").json();
  EXPECT_EQ(status["onboarded"], false);
  EXPECT_EQ(status["policy"]["exists"], false);

  // The first save turns openRead on; the second leaves it out and sends fullTrust instead, so the
  // two toggles show a kept value and a new one.
  auto first = kernel->api("PUT", "/policy", {{"preset", "cauteloso"}, {"workspaces", {"/w"}}, {"openRead", true}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json()["affectedSessions"].is_array());
  auto second = kernel->api("PUT", "/policy", {{"preset", "audaz"}, {"workspaces", {"/w", "/v"}}, {"fullTrust", true}});
  ASSERT_EQ(second.status, 200);
  auto policy = kernel->api("GET", "/policy").json()["policy"];
  EXPECT_EQ(policy["openRead"], true) << "omitted toggle kept";
  EXPECT_EQ(policy["fullTrust"], true);
  // Workspaces are replaced by the list sent, while toggles left out keep their value.
  EXPECT_EQ(policy["workspaces"], json({"/w", "/v"}));
  // No request sent a timeout, so this is the default.
  EXPECT_EQ(policy["askTimeoutSec"], 120);

  status = kernel->api("GET", "/setup/status").json();
  EXPECT_EQ(status["onboarded"], true);
  EXPECT_EQ(status["policy"]["preset"], "audaz");
  // A preset the kernel does not know is refused, not stored as it came.
  EXPECT_EQ(kernel->api("PUT", "/policy", {{"preset", "temerario"}, {"workspaces", json::array()}}).status, 400);
}

TEST_F(ManagementHttp, ConfigMergesValidatesAndReportsSandboxChanges) {
  // The session must exist before the sandbox changes, because the reply names the sessions
  // affected by that change.
  const std::string sid = create_session()["id"];
  auto changed = kernel->api("PUT", "/config", {{"budget", {{"dailyUsd", 9}}}, {"sandbox", {{"enabled", false}}}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  auto config = changed.json();
  EXPECT_EQ(config["budget"]["dailyUsd"], 9);
  EXPECT_EQ(config["budget"]["sessionUsd"], 2) << "sibling field kept";
  EXPECT_EQ(config["sandbox"]["enabled"], false);
  ASSERT_EQ(config["affectedSessions"].size(), 1u);
  EXPECT_EQ(config["affectedSessions"][0]["id"], sid);

  // The setup status must show the new cap too, so both routes agree on the budget.
  EXPECT_EQ(kernel->api("GET", "/setup/status").json()["budget"]["dailyUsd"], 9);
}

// PUT /config is the application's door, and the relay carries it from browsers: only the
// fields the application sets get through, each in range; the file's own fields never do.
TEST_F(ManagementHttp, ConfigDoorTakesOnlyTheApplicationsFieldsInRange) {
  // Kept so that the port and the origins can be compared after the refused attempts to change
  // them.
  const json before = kernel->api("GET", "/config").json();
  struct Row {
    const char* name;
    json body;
    int status;
    const char* title;  // expected code of a refusal
  };
  // Rows run in order on one kernel, so accepted values add up: maxTurnsPerDay is set to 40 and
  // removed by the null in the next row. A known field with a bad value gives invalid_field, one
  // that belongs to the file gives read_only_field, and a name not accepted here gives
  // unknown_field. The mixed row sends a valid language beside a refused port to show that a body
  // is applied whole or not at all.
  const Row rows[] = {
      {"language", {{"lang", "en"}}, 200, ""},
      {"caps and turn limits", {{"budget", {{"dailyUsd", 7.5}, {"sessionUsd", 1}, {"maxTurnsPerDay", 40}}}}, 200, ""},
      {"turn limit removed", {{"budget", {{"maxTurnsPerDay", nullptr}}}}, 200, ""},
      {"sandbox", {{"sandbox", {{"enabled", true}}}}, 200, ""},
      {"concurrency and timeout", {{"maxConcurrentSessions", 3}, {"turnTimeoutSec", 900}}, 200, ""},
      {"unsupported language", {{"lang", "fr"}}, 400, "invalid_field"},
      {"negative cap", {{"budget", {{"dailyUsd", -1}}}}, 400, "invalid_field"},
      {"cap as text", {{"budget", {{"sessionUsd", "2"}}}}, 400, "invalid_field"},
      {"absurd cap", {{"budget", {{"dailyUsd", 1e13}}}}, 400, "invalid_field"},
      {"fractional turns", {{"budget", {{"maxTurnsPerSession", 2.5}}}}, 400, "invalid_field"},
      {"zero retention", {{"eventRetentionDays", 0}}, 400, "invalid_field"},
      {"concurrency out of range", {{"maxConcurrentSessions", 100000}}, 400, "invalid_field"},
      {"sandbox flag as text", {{"sandbox", {{"enabled", "no"}}}}, 400, "invalid_field"},
      {"sandbox not a record", {{"sandbox", false}}, 400, "invalid_field"},
      {"port", {{"port", 1}}, 400, "read_only_field"},
      {"origins", {{"allowedOrigins", {"http://evil.example"}}}, 400, "read_only_field"},
      {"central service", {{"centralUrl", "http://evil.example"}}, 400, "read_only_field"},
      {"installer commands", {{"installers", {{"claude", {"sh"}}}}}, 400, "read_only_field"},
      {"agents", {{"agents", json::object()}}, 400, "read_only_field"},
      {"company management", {{"managed", {{"url", "http://x"}}}}, 400, "read_only_field"},
      {"relay", {{"relay", nullptr}}, 400, "read_only_field"},
      {"plugin rule", {{"plugins", {{"allowThirdParty", true}}}}, 400, "read_only_field"},
      {"policy field sent here", {{"askTimeoutSec", -5}}, 400, "unknown_field"},
      {"unknown field", {{"shinyNewThing", 1}}, 400, "unknown_field"},
      {"unknown budget field", {{"budget", {{"weeklyUsd", 3}}}}, 400, "unknown_field"},
      {"valid field beside a refused one", {{"lang", "es"}, {"port", 1}}, 400, "read_only_field"},
      {"not an object", json::array({1}), 400, "invalid_field"},
  };
  for (const auto& r : rows) {
    auto reply = kernel->api("PUT", "/config", r.body);
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    // A refusal needs both a code for programs and some detail for people. The accepted rows leave
    // the code empty because it is not compared.
    if (r.status != 200) {
      EXPECT_EQ(reply.json().value("title", ""), r.title) << r.name;
      EXPECT_FALSE(reply.json().value("detail", "").empty()) << r.name;
    }
  }
  auto after = kernel->api("GET", "/config").json();
  // English came from the first row and the mixed row asked for Spanish, so "en" here means that
  // nothing of that body was saved.
  EXPECT_EQ(after["lang"], "en") << "the refused mixed body changed nothing";
  EXPECT_EQ(after["port"], before["port"]);
  EXPECT_EQ(after["allowedOrigins"], before["allowedOrigins"]);
  EXPECT_FALSE(after.contains("centralUrl"));
  EXPECT_FALSE(after.contains("askTimeoutSec"));
  EXPECT_FALSE(after.contains("shinyNewThing"));
  // Comparing the whole record shows that the removed turn limit is gone from it, not stored as
  // null, and that the refused budget rows left no trace.
  EXPECT_EQ(after["budget"], json({{"dailyUsd", 7.5}, {"sessionUsd", 1}}));
  EXPECT_EQ(after["maxConcurrentSessions"], 3);
  auto malformed = http_request(kernel->port, "PUT", "/config", "{\"lang\": ",
                                {{"Authorization", "Bearer " + kernel->token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(malformed.status, 400) << "malformed JSON";
}

TEST_F(ManagementHttp, InstallRunsTheConfiguredCommandThenVerifies) {
  TempDir bin;
  // The installed engine counts once its agent answers `initialize` (and says its version).
  const std::string installer = bin.path() + "/install-claude.sh";
  const std::string agent = bin.path() + "/claude-code-acp";
  // The installer writes a small agent script and makes it executable. The quoted EOF stops the
  // outer shell from expanding the inner text. The agent reads one request line, answers it with a
  // fixed reply to id 1, then drains its input so that it stays alive until the kernel closes the
  // pipe.
  ASSERT_TRUE(write_text(installer,
                         "#!/bin/sh\ncat > \"" + agent + "\" <<'EOF'\n#!/bin/sh\nread line\n"
                         "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":1,"
                         "\"agentInfo\":{\"name\":\"claude\",\"version\":\"2.0.1\"}}}'\ncat > /dev/null\nEOF\n"
                         "chmod +x \"" + agent + "\"\n",
                         0755));
  // Prints its complaint to stdout and exits 1; the text should reach the job's error.
  const std::string failing = bin.path() + "/fail.sh";
  ASSERT_TRUE(write_text(failing, "#!/bin/sh\necho 'npm ERR! network down'\nexit 1\n", 0755));
  // PATH is given to the process at start, so the kernel has to be relaunched to see the new
  // folder. The short list also keeps engines installed elsewhere on the machine from counting.
  // Installers are seeded afterwards, into the kernel that will run them.
  kernel->stop();
  launch({{"PATH", bin.path() + ":/usr/bin:/bin"}});
  ASSERT_EQ(kernel->control("POST", "/control/seed", {{"installers", {{"claude", {installer}}, {"codex", {failing}}}}}).status, 200);

  auto before = kernel->api("GET", "/setup/status").json();
  // The agent script does not exist yet, so the later true can only come from the install.
  EXPECT_EQ(before["deps"]["claude"]["ok"], false);

  auto job = kernel->api("POST", "/setup/install", {{"dep", "claude"}});
  ASSERT_EQ(job.status, 200) << job.body;
  // The POST only starts the job; its outcome has to be polled through the id.
  auto done = poll_job("/setup/install/" + job.json()["id"].get<std::string>(), {"done", "failed"});
  EXPECT_EQ(done["phase"], "done") << done.dump();
  auto after = kernel->api("GET", "/setup/status").json();
  EXPECT_EQ(after["deps"]["claude"]["ok"], true);
  // The number comes from agentInfo in the agent's answer, which shows that the check really spoke
  // to the installed program.
  EXPECT_EQ(after["deps"]["claude"]["version"], "2.0.1");

  auto bad = kernel->api("POST", "/setup/install", {{"dep", "codex"}});
  auto failed = poll_job("/setup/install/" + bad.json()["id"].get<std::string>(), {"done", "failed"});
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_NE(failed.value("error", "").find("network down"), std::string::npos) << failed.dump();

  // An unknown dependency is refused with a code of its own and gets no job; a job id that does
  // not exist is a plain 404.
  EXPECT_EQ(kernel->api("POST", "/setup/install", {{"dep", "emacs"}}).json()["title"], "unknown_dep");
  EXPECT_EQ(kernel->api("GET", "/setup/install/nope").status, 404);
}

TEST_F(ManagementHttp, ApiKeyAccountKeepsTheKeyInSecretsOnly) {
  // A recognisable value that the test then searches for in raw text, so it would be found in
  // whatever field it leaked through.
  const std::string key = "sk-test-1234567890";
  auto job = kernel->api("POST", "/accounts/connect", {{"engine", "codex"}, {"label", "Trabajo"}, {"kind", "api_key"}, {"apiKey", key}});
  ASSERT_EQ(job.status, 200) << job.body;
  auto done = poll_job("/accounts/connect/" + job.json()["id"].get<std::string>(), {"done", "failed"});
  ASSERT_EQ(done["phase"], "done") << done.dump();
  auto accounts = kernel->api("GET", "/accounts");
  ASSERT_EQ(accounts.json().size(), 1u);
  EXPECT_EQ(accounts.json()[0]["kind"], "api_key");
  EXPECT_EQ(accounts.body.find(key), std::string::npos);
  // The key has to be stored somewhere to be usable, and this is the one place where the test
  // expects it.
  EXPECT_NE(read_text(kernel->kernel_home() + "/secrets.json").find(key), std::string::npos);
  auto log = kernel->control("GET", "/control/requests");
  EXPECT_EQ(log.body.find(key), std::string::npos) << "the request log redacts keys";

  // Routing now prefers the connected engine.
  auto session = create_session();
  EXPECT_EQ(session["engine"], "codex");
  EXPECT_EQ(session["accountId"], accounts.json()[0]["id"]);

  const std::string id = accounts.json()[0]["id"];
  EXPECT_EQ(kernel->api("DELETE", "/accounts/" + id).status, 200);
  // Deleting the account must also remove its key from disk, not just its entry in the list.
  EXPECT_EQ(read_text(kernel->kernel_home() + "/secrets.json").find(key), std::string::npos);
  // The second delete finds nothing, so repeating it gives 404 instead of another success.
  EXPECT_EQ(kernel->api("DELETE", "/accounts/" + id).status, 404);
  EXPECT_EQ(kernel->api("POST", "/accounts/connect", {{"engine", "codex"}, {"label", "x"}, {"kind", "api_key"}}).json()["title"],
            "api_key_required");
}

TEST_F(ManagementHttp, SubscriptionLoginGoesThroughThePageAndTheCode) {
  auto job = kernel->api("POST", "/accounts/connect", {{"engine", "claude"}, {"label", "Personal"}, {"kind", "subscription"}});
  ASSERT_EQ(job.status, 200);
  const std::string id = job.json()["id"];
  auto waiting = poll_job("/accounts/connect/" + id, {"waiting_login", "failed"});
  ASSERT_EQ(waiting["phase"], "waiting_login");
  std::string url = waiting["url"];
  // The login page is served by the kernel itself, so the address must start with its own port.
  // Cutting the prefix off leaves the path that the requests below use.
  const std::string prefix = "http://127.0.0.1:" + std::to_string(kernel->port);
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string page_path = url.substr(prefix.size());

  auto page = http_request(kernel->port, "GET", page_path);  // a browser: no token
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form"), std::string::npos);
  EXPECT_EQ(http_request(kernel->port, "GET", page_path + "x").status, 404) << "the nonce is checked";

  // Posts the form as a browser would: encoded fields, the page's own origin and no token. The %40
  // decodes to the @ expected in the identity later.
  auto submitted = http_request(kernel->port, "POST", page_path, "email=ana%40example.com",
                                {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", prefix}});
  ASSERT_EQ(submitted.status, 200);
  auto code_at = submitted.body.find("K27-");
  ASSERT_NE(code_at, std::string::npos) << submitted.body;
  // Takes 13 characters: the four of "K27-" and the nine that follow.
  const std::string code = submitted.body.substr(code_at, 13);
  // Submitting the page moves the job forward but does not finish it; the code still has to come
  // back through the API.
  EXPECT_EQ(kernel->api("GET", "/accounts/connect/" + id).json()["phase"], "waiting_code");

  // Spaces are added on purpose, since a pasted code often brings some along.
  ASSERT_EQ(kernel->api("POST", "/accounts/connect/" + id + "/code", {{"code", "  " + code + " "}}).status, 200);
  auto done = poll_job("/accounts/connect/" + id, {"done", "failed"});
  ASSERT_EQ(done["phase"], "done") << done.dump();
  EXPECT_EQ(done["identity"]["email"], "ana@example.com");
  EXPECT_EQ(kernel->api("GET", "/accounts").json()[0]["kind"], "subscription");

  // Only the type is checked, since the test has no fixed usage figure to expect.
  auto window = kernel->api("GET", "/accounts/" + kernel->api("GET", "/accounts").json()[0]["id"].get<std::string>() + "/window");
  EXPECT_TRUE(window.json()["fiveHour"]["utilization"].is_number());

  // A login abandoned halfway can be cancelled, and its job id stops existing.
  auto cancel = kernel->api("POST", "/accounts/connect", {{"engine", "gemini"}, {"label", "G"}, {"kind", "subscription"}});
  const std::string other = cancel.json()["id"];
  EXPECT_EQ(kernel->api("DELETE", "/accounts/connect/" + other).status, 200);
  EXPECT_EQ(kernel->api("GET", "/accounts/connect/" + other).status, 404);
}

TEST_F(ManagementHttp, ConnectionsCheckNamesAndNeverReturnValues) {
  auto providers = kernel->api("GET", "/connections/providers").json();
  ASSERT_TRUE(providers.is_array());
  // The provider may stand anywhere in the list, so the whole list is searched.
  bool has_custom = false;
  for (const auto& p : providers) has_custom = has_custom || p["id"] == "custom";
  EXPECT_TRUE(has_custom);

  struct Row {
    const char* name;
    const char* code;
  };
  // Two kinds of refusal. Well-formed names that decide where programs, libraries or settings are
  // loaded from, such as LD_PRELOAD, are forbidden. Names of the wrong shape are invalid: a
  // leading digit, lower case, a hyphen or nothing at all.
  const Row rows[] = {{"PATH", "forbidden_env_name"},       {"LD_PRELOAD", "forbidden_env_name"},
                      {"DYLD_INSERT_LIBRARIES", "forbidden_env_name"}, {"NODE_OPTIONS", "forbidden_env_name"},
                      {"PYTHONPATH", "forbidden_env_name"},  {"HOME", "forbidden_env_name"},
                      {"1ABC", "invalid_env_name"},          {"lower", "invalid_env_name"},
                      {"A-B", "invalid_env_name"},           {"", "invalid_env_name"}};
  for (const auto& r : rows) {
    auto reply = kernel->api("POST", "/connections", {{"provider", "custom"}, {"values", {{r.name, "v"}}}});
    EXPECT_EQ(reply.status, 400) << r.name;
    EXPECT_EQ(reply.json()["title"], r.code) << r.name;
  }

  const std::string secret = "s3cr3t-value-xyz";
  // The second name shows that a leading underscore and a later digit are allowed. The reply lists
  // both names but not their values.
  auto made = kernel->api("POST", "/connections",
                          {{"provider", "custom"}, {"label", "Mío"}, {"values", {{"MY_TOKEN", secret}, {"_X1", "y"}}}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json()["envNames"], json({"MY_TOKEN", "_X1"}));
  auto list = kernel->api("GET", "/connections");
  EXPECT_EQ(list.body.find(secret), std::string::npos);
  // The value is kept in the secrets file, and deleting the connection below must take it out
  // again.
  EXPECT_NE(read_text(kernel->kernel_home() + "/secrets.json").find(secret), std::string::npos);

  const std::string id = made.json()["id"];
  auto patched = kernel->api("PATCH", "/connections/" + id, {{"label", "Nuevo"}, {"instructions", "úsalo con cuidado"}});
  EXPECT_EQ(patched.json()["label"], "Nuevo");
  // This provider needs a value of its own, so an empty set is refused, unlike a custom one, where
  // the caller picks the names.
  EXPECT_EQ(kernel->api("POST", "/connections", {{"provider", "github"}, {"values", json::object()}}).json()["title"],
            "missing_value");
  EXPECT_EQ(kernel->api("DELETE", "/connections/" + id).status, 200);
  EXPECT_EQ(read_text(kernel->kernel_home() + "/secrets.json").find(secret), std::string::npos);
}

TEST_F(ManagementHttp, AttachmentsLandInTheKernelsFolderUnderGeneratedNames) {
  // The name tries to climb out of the folder. Only its last part survives as the display name,
  // and the stored path must still begin with the attachments folder.
  auto up = http_request(kernel->port, "POST", "/attachments?name=" + url_encode("../../etc/notas.txt"), "hola",
                         {{"Authorization", "Bearer " + kernel->token}, {"Content-Type", "text/plain"}});
  ASSERT_EQ(up.status, 200) << up.body;
  auto ref = up.json();
  EXPECT_EQ(ref["name"], "notas.txt");
  // The size counts the bytes of the body, four for "hola".
  EXPECT_EQ(ref["size"], 4);
  EXPECT_EQ(ref["mime"], "text/plain");
  const std::string path = ref["path"];
  EXPECT_EQ(path.rfind(kernel->kernel_home() + "/attachments/", 0), 0u) << path;
  EXPECT_EQ(read_text(path), "hola");

  TempDir files;
  ASSERT_TRUE(write_text(files.path() + "/doc.md", "# hi"));
  auto imported = kernel->api("POST", "/attachments/import", {{"path", files.path() + "/doc.md"}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.json()["name"], "doc.md");
  // Reading through the returned path shows that the import leads to the right content.
  EXPECT_EQ(read_text(imported.json()["path"]), "# hi");

  struct Row {
    std::string path;
    const char* code;
  };
  // One row each for a folder, a missing file and a relative path. Each has its own code, so a
  // caller can tell them apart.
  const Row rows[] = {{files.path(), "not_a_regular_file"},
                      {files.path() + "/missing", "file_not_found"},
                      {"relative/path", "path_not_absolute"}};
  for (const auto& r : rows)
    EXPECT_EQ(kernel->api("POST", "/attachments/import", {{"path", r.path}}).json()["title"], r.code) << r.path;
}

TEST_F(ManagementHttp, ModelsSessionsClaimPurgeAndTerminal) {
  auto models = kernel->api("GET", "/models").json()["models"];
  ASSERT_FALSE(models.empty());
  // Several models can share an engine; the set removes the repeats and makes the order
  // irrelevant.
  std::set<std::string> engines;
  for (const auto& m : models) engines.insert(m["engine"].get<std::string>());
  EXPECT_EQ(engines, (std::set<std::string>{"claude", "codex", "gemini"}));

  // The model and the text point to different engines on purpose, to show which one decides.
  auto chosen = create_session({{"model", "gemini-2.5-pro"}, {"routeText", "usa claude"}});
  EXPECT_EQ(chosen["engine"], "gemini") << "an explicit model wins over the text";
  EXPECT_FALSE(chosen["routeReason"].get<std::string>().empty());
  // Posted directly because create_session expects a 200. The second request uses a known model
  // with an effort it does not accept, so the two refusals differ.
  EXPECT_EQ(kernel->api("POST", "/sessions", {{"routeText", "x"}, {"cwd", "/"}, {"title", ""}, {"model", "nope"}, {"owner", "local"}}).json()["title"],
            "unknown_model");
  EXPECT_EQ(kernel->api("POST", "/sessions", {{"routeText", "x"}, {"cwd", "/"}, {"title", ""}, {"model", "claude-haiku-4-5"},
                                               {"effort", "max"}, {"owner", "local"}}).json()["title"],
            "invalid_effort");

  // Only the session created above exists at this point and it belongs to "local", so exactly one
  // changes hands; the two refused requests created nothing.
  auto claim = kernel->api("POST", "/sessions/claim", {{"owner", "ana@example.com"}});
  EXPECT_EQ(claim.json()["claimed"], 1);
  EXPECT_EQ(kernel->api("GET", "/sessions/" + chosen["id"].get<std::string>()).json()["owner"], "ana@example.com");

  const std::string sid = chosen["id"];
  // The scripted tool prints one line, which must then appear in the terminal snapshot of the
  // session's window.
  script(json::array({{{"tool", {{"name", "run_shell_command"}, {"output", {"line 1\n"}}}}}}), sid);
  SseClient s;
  ASSERT_TRUE(s.open(kernel->port, events_target("session=" + sid)));
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "x"}});
  // The snapshot is taken only after the turn has ended, when the tool's output is complete.
  s.until("turn.completed", 5000);
  auto snap = kernel->api("GET", "/terminal/" + url_encode(chosen["tmuxWindow"]) + "/snapshot");
  EXPECT_EQ(snap.json()["content"], "line 1\n");

  const std::string other = create_session()["id"];
  // A plain delete closes the session but keeps it readable; it leaves the default list and takes
  // no more turns.
  ASSERT_EQ(kernel->api("DELETE", "/sessions/" + other).status, 200);
  EXPECT_EQ(kernel->api("GET", "/sessions/" + other).json()["status"], "closed");
  EXPECT_EQ(kernel->api("GET", "/sessions").json().size(), 1u) << "closed sessions only with all=1";
  EXPECT_EQ(kernel->api("GET", "/sessions?all=1").json().size(), 2u);
  EXPECT_EQ(kernel->api("POST", "/sessions/" + other + "/turns", {{"text", "x"}}).json()["title"], "session_not_live");

  SseClient closed;
  // Opened before the purge so that the closing event is caught as it happens.
  ASSERT_TRUE(closed.open(kernel->port, events_target("types=session.closed")));
  ASSERT_EQ(kernel->api("DELETE", "/sessions/" + sid + "?purge=1").status, 200);
  auto e = closed.next(5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->json()["sessionId"], sid);
  EXPECT_EQ(kernel->api("GET", "/sessions/" + sid).status, 404);
  SseClient gone;
  // This session did run a turn, so replaying from 0 would show its start if the history were
  // still stored. 300 ms of silence is taken as proof that it is gone.
  ASSERT_TRUE(gone.open(kernel->port, events_target("session=" + sid + "&since=0&types=turn.started")));
  EXPECT_FALSE(gone.next(300)) << "purged history is gone";
}

TEST_F(ManagementHttp, InjectedFaultsAndTheRequestLog) {
  // The path is a pattern, anchored here to match /models exactly, and one use is allowed, so the
  // second GET reaches the real route. The body is sent back as it is, even when it is not JSON.
  ASSERT_EQ(kernel->control("POST", "/control/fault", {{"method", "GET"}, {"path", "^/models$"}, {"status", 500},
                                                        {"body", "<html>boom</html>"}, {"times", 1}}).status, 200);
  auto faulted = kernel->api("GET", "/models");
  EXPECT_EQ(faulted.status, 500);
  EXPECT_EQ(faulted.body, "<html>boom</html>");
  EXPECT_EQ(kernel->api("GET", "/models").status, 200) << "used up after `times`";

  // With no count given, this fault is left in place until the reset further down. Its body is an
  // object and comes back as JSON.
  ASSERT_EQ(kernel->control("POST", "/control/fault", {{"path", "/sessions/"}, {"status", 404},
                                                        {"body", {{"title", "session_not_found"}, {"detail", "x"}}}}).status, 200);
  EXPECT_EQ(kernel->api("GET", "/sessions/abc").json()["title"], "session_not_found");
  // An unclosed group is not a valid pattern, so the fault is refused when it is set, not when a
  // request is matched.
  EXPECT_EQ(kernel->control("POST", "/control/fault", {{"path", "("}}).status, 400);

  SseClient s;
  // The stream carries the token in its query, which makes it the request most likely to leak it
  // into the log.
  ASSERT_TRUE(s.open(kernel->port, events_target("since=5&types=turn.started")));
  auto log = kernel->control("GET", "/control/requests").json()["requests"];
  ASSERT_FALSE(log.empty());
  bool saw_events = false;
  for (const auto& r : log) {
    // Other requests are logged too; the flag makes the test fail if the stream's entry is
    // missing, instead of passing with nothing checked.
    if (r["path"] != "/events") continue;
    saw_events = true;
    EXPECT_FALSE(r["query"].contains("token"));
    // The remaining parameters must survive as text, so only the token is taken out.
    EXPECT_EQ(r["query"]["since"], "5");
  }
  EXPECT_TRUE(saw_events);
  EXPECT_EQ(kernel->control("GET", "/control/requests").body.find(kernel->token), std::string::npos);

  ASSERT_EQ(kernel->control("POST", "/control/reset").status, 200);
  EXPECT_EQ(kernel->api("GET", "/sessions/abc").json()["title"], "session_not_found");
  EXPECT_EQ(kernel->api("GET", "/sessions/abc").status, 404);
}

TEST_F(ManagementHttp, SeedSetsSetupAccountsAndHistory) {
  // One request sets the engine status, an account and an old session with its history, without
  // running any agent.
  auto seeded = kernel->control("POST", "/control/seed",
                                {{"setup", {{"deps", {{"claude", {{"ok", true}, {"version", "9.9"}}}}}, {"onboarded", true}}},
                                 {"accounts", {{{"engine", "claude"}, {"label", "Casa"}, {"kind", "subscription"}}}},
                                 {"sessions", {{{"session", {{"title", "vieja"}, {"live", false}}},
                                                {"history", {{{"user", "hola"}, {"assistant", "¿qué tal?"}, {"costUsd", 0.1}}}}}}}});
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  auto status = kernel->api("GET", "/setup/status").json();
  EXPECT_EQ(status["deps"]["claude"]["version"], "9.9");
  EXPECT_EQ(status["onboarded"], true);
  EXPECT_EQ(status["accounts"].size(), 1u);
  // The reply gives the ids of the seeded sessions in a list, so the test can address the one it
  // made.
  const std::string sid = seeded.json()["sessions"][0]["id"];
  EXPECT_EQ(kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "x"}}).json()["title"], "session_not_live");
  auto exported = kernel->api("GET", "/sessions/" + sid + "/export").json();
  EXPECT_EQ(exported["turns"].size(), 1u);
  // The cost is a floating-point number, so it is compared with a small tolerance.
  EXPECT_DOUBLE_EQ(exported["costs"]["totalUsd"].get<double>(), 0.1);
  // One exchange of question and answer expands into four stored events.
  EXPECT_EQ(exported["events"].size(), 4u);

  // Reset clears seeded data as well as faults: the sessions are gone even from the full list, and
  // setup counts as not done again.
  ASSERT_EQ(kernel->control("POST", "/control/reset").status, 200);
  EXPECT_EQ(kernel->api("GET", "/sessions?all=1").json().size(), 0u);
  EXPECT_EQ(kernel->api("GET", "/setup/status").json()["onboarded"], false);
}

}  // namespace
}  // namespace k27::test
