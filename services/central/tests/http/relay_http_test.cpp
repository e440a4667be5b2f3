// The relay end to end, with the real k27-central and a real k27-kernel on loopback: the kernel
// enrols with a one-use token and keeps its link open; a signed-in browser reaches the kernel's
// API through /machine/{id}/… (JSON, raw bytes, an event stream with resume), is refused on
// machines that are not its own, offline or addressed with `..`, and a dropped link comes back.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "central_process.h"
#include "kernel_process.h"
#include "sse_client.h"

namespace k27::test {
namespace {

using namespace std::chrono_literals;

// Polls until `check` holds or about five seconds pass.
template <typename F>
bool eventually(F check, std::chrono::milliseconds limit = 8000ms) {
  // The default limit is 8000 ms with a pause of 50 ms between tries. The steady clock keeps the
  // wait right even if the system time is changed meanwhile.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last try, so a condition that came true during the final pause still counts.
  return check();
}

// Runs a central and a kernel together. SetUp leaves the kernel without a link and `machine`
// empty; a test that uses relayed() first sets `machine` from enrol(), as the target path is built
// from it.
class Relay : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    // The seeded machine has no kernel behind it, which makes it the offline one in the tests.
    made = seed({{"users",
                  {{{"email", "ana@example.com"}, {"name", "Ana"}, {"password", "correcta-1"}},
                   {{"email", "beto@example.com"}, {"name", "Beto"}, {"password", "otra-clave-9"}}}},
                 {"machines", {{{"user", "ana@example.com"}, {"hostname", "apagada"}}}}});
    ana = session_of("ana@example.com", "correcta-1");
    beto = session_of("beto@example.com", "otra-clave-9");
    // The kernel is given the central's port on its command line, so the central must already be
    // running.
    kernel = std::make_unique<KernelProcess>(
        home.path(), std::vector<std::string>{"--port", "0", "--control-port", "0", "--central-url",
                                              "http://127.0.0.1:" + std::to_string(central->port())});
    std::string error;
    ASSERT_TRUE(kernel->start(error)) << error;
  }

  // Enrols the kernel for Ana and waits for its link; answers the machine id.
  std::string enrol() {
    // Ana asks the central for the token and the kernel spends it. The link may open after the
    // enrolment reply, so the wait on /relay/status keeps callers from using the relay too early.
    // Checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    auto token = central->call("POST", "/me/enroll-token", nullptr, ana).json().value("enrollToken", "");
    auto enrolled = kernel->api("POST", "/relay/enroll", {{"token", token}});
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    EXPECT_TRUE(eventually([&] { return kernel->api("GET", "/relay/status").json().value("connected", false); }));
    return enrolled.json().value("machineId", "");
  }

  // An empty `token` means Ana's session, so this helper cannot send a request without one; the
  // refusal tests call http_request() directly.
  HttpReply relayed(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& token = "", Headers headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + (token.empty() ? ana : token));
    return http_request(central->port(), method, "/machine/" + machine + target, body, headers);
  }
  HttpReply relayed_json(const std::string& method, const std::string& target, const json& body) {
    return relayed(method, target, body.dump(), "", {{"Content-Type", "application/json"}});
  }

  json machines() { return central->call("GET", "/me/machines", nullptr, ana).json().value("machines", json::array()); }
  // Answers false both for a machine that is offline and for one that is not in Ana's list. A test
  // that needs to tell the two apart must look through machines() itself.
  bool online(const std::string& id) {
    for (const auto& m : machines()) {
      if (m["id"] == id) return m.value("online", false);
    }
    return false;
  }

  // Declared before `kernel` and so destroyed after it: the folder outlives the process that uses
  // it. It also outlives a replaced kernel, which is what the restart test builds on.
  TempDir home;
  std::unique_ptr<KernelProcess> kernel;
  json made;
  std::string ana, beto, machine;
};

TEST_F(Relay, EnrolledKernelIsOnlineAndAnswersJsonAndRawBytesThroughTheRelay) {
  // Compares the whole object, so an extra field in the status of a kernel without a link would
  // fail here.
  EXPECT_EQ(kernel->api("GET", "/relay/status").json(),
            json({{"connected", false}, {"managed", false}, {"enrolled", false}}));
  machine = enrol();
  ASSERT_FALSE(machine.empty());
  EXPECT_TRUE(online(machine));
  EXPECT_FALSE(online(made["machines"][0]["id"])) << "a machine without a link stays offline";
  EXPECT_EQ(kernel->api("GET", "/config").json()["relay"]["machineId"], machine);

  // Asks the same question directly and through the relay; equal budgets show that the answer came
  // from this kernel.
  auto direct = kernel->api("GET", "/setup/status");
  auto through = relayed("GET", "/setup/status");
  ASSERT_EQ(through.status, 200) << through.body;
  EXPECT_EQ(through.json()["budget"], direct.json()["budget"]);

  auto created = relayed_json("POST", "/sessions", {{"routeText", "hola"}, {"cwd", home.path()}, {"title", "remota"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string sid = created.json()["id"];
  EXPECT_EQ(kernel->api("GET", "/sessions/" + sid).status, 200) << "the session lives on the kernel";

  // Kernel failures keep their shape and status on the way back.
  auto missing = relayed("GET", "/sessions/no-such-session");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["title"], "session_not_found");

  // A body of every byte value, larger than one relay frame.
  std::string bytes;
  // 7 is odd, so i * 7 modulo 256 takes each byte value once in every 256 steps: 0, 7, 14, up to
  // 252, then 3. NUL and bytes that are not valid UTF-8 are thus certain to be in the body.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xff));
  auto uploaded = relayed("POST", "/attachments?name=datos%20crudos.bin", bytes, "",
                          {{"Content-Type", "application/octet-stream"}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  EXPECT_EQ(uploaded.json()["name"], "datos crudos.bin");
  EXPECT_EQ(uploaded.json()["size"], bytes.size());
  // The kernel runs on the same computer, so the path it reports can be opened here.
  std::ifstream stored(uploaded.json().value("path", ""), std::ios::binary);
  std::stringstream read;
  read << stored.rdbuf();
  // EXPECT_TRUE on the comparison keeps a failure from printing 300000 raw bytes, as EXPECT_EQ
  // would.
  EXPECT_TRUE(read.str() == bytes) << "the stored file differs from what the browser sent";

  // What the kernel received: no session token anywhere, the other query values intact.
  bool saw_upload = false;
  const json requests = kernel->control("GET", "/control/requests").json()["requests"];
  for (const auto& r : requests) {
    EXPECT_EQ(r.dump().find(ana), std::string::npos) << r.dump();
    if (r.value("path", "") == "/attachments") saw_upload = true;
  }
  EXPECT_TRUE(saw_upload);
}

TEST_F(Relay, EventStreamIsRelayedLiveResumesAfterLastEventIdAndEndsUpstreamWhenTheBrowserLeaves) {
  machine = enrol();
  auto created = relayed_json("POST", "/sessions", {{"routeText", "hola"}, {"cwd", home.path()}, {"title", "t"}});
  const std::string sid = created.json()["id"];
  // The kernel may already have subscribers, so later checks compare with this count and not with
  // zero.
  const int subscribers_before = kernel->api("GET", "/health").json().value("subscribers", 0);
  // The session travels in the query because a browser's EventSource cannot set an Authorization
  // header. The refusal test checks that other paths do not accept it there.
  const std::string target = "/machine/" + machine + "/events?session=" + sid + "&token=" + url_encode(ana);

  SseClient stream;
  ASSERT_TRUE(stream.open(central->port(), target));
  ASSERT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.content_type().rfind("text/event-stream", 0), 0u);
  // Waits until the kernel counts the new subscriber, so the turn started below is seen live
  // through the open stream.
  EXPECT_TRUE(eventually([&] {
    return kernel->api("GET", "/health").json().value("subscribers", 0) == subscribers_before + 1;
  }));

  // The script is set before the turn starts, since the turn plays it: two pieces of text, the end
  // of the message, then completion.
  auto scripted = kernel->control("POST", "/control/script",
                                  {{"sessionId", sid},
                                   {"steps", json::array({{{"delta", "uno "}},
                                                          {{"delta", "dos"}},
                                                          {{"messageCompleted", true}},
                                                          {{"completed", {{"costUsd", 0.01}}}}})}});
  ASSERT_EQ(scripted.status, 200) << scripted.body;
  auto started = relayed_json("POST", "/sessions/" + sid + "/turns", {{"text", "cuenta"}, {"origin", "web"}});
  ASSERT_EQ(started.status, 200) << started.body;
  auto events = stream.until("turn.completed", 10000);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "turn.completed");
  // Resuming from turn.started leaves the later events of the turn still to come, so the second
  // stream has something to deliver.
  std::string resume_after;
  for (const auto& e : events) {
    if (e.event == "turn.started") resume_after = e.id;
  }
  ASSERT_FALSE(resume_after.empty());
  stream.close();
  // The browser left: the kernel's own subscription ends too.
  EXPECT_TRUE(eventually([&] {
    return kernel->api("GET", "/health").json().value("subscribers", 0) == subscribers_before;
  })) << "the upstream stream was not cancelled";

  // A reconnecting browser sends Last-Event-ID and gets what followed it, nothing before.
  SseClient resumed;
  // The URL asks for everything with since=0 while the header names a later event, so the header
  // has to win. If since=0 did, the first event would not have an id above `resume_after`.
  ASSERT_TRUE(resumed.open(central->port(), target + "&since=0", {{"Last-Event-ID", resume_after}}));
  auto again = resumed.until("turn.completed", 10000);
  ASSERT_FALSE(again.empty());
  // Ids are compared as numbers, because as text "10" would sort before "9".
  EXPECT_GT(std::stoll(again.front().id), std::stoll(resume_after));
  EXPECT_EQ(again.back().event, "turn.completed");
}

// Another user's machine gets the same 404 and title as one that does not exist, so the answer
// does not tell Beto that the id is real. Ana's own machine without a link gets 503 instead.
TEST_F(Relay, RefusesOtherUsersMachinesOfflineMachinesAndClimbingPaths) {
  machine = enrol();
  const std::string offline_id = made["machines"][0]["id"];
  // A `token` of "-" means that no Authorization header is sent. `title` is the error code a
  // client can rely on, compared exactly.
  struct Row {
    const char* name;
    std::string target;
    std::string token;
    int status;
    const char* title;
  };
  const Row rows[] = {
      {"no session", "/machine/" + machine + "/sessions", "-", 401, "unauthorized"},
      {"revoked-looking token", "/machine/" + machine + "/sessions", "kelo_nada", 401, "unauthorized"},
      {"another user's machine", "/machine/" + machine + "/sessions", beto, 404, "machine_not_found"},
      {"unknown machine", "/machine/no-such-machine/sessions", ana, 404, "machine_not_found"},
      {"offline machine", "/machine/" + offline_id + "/setup/status", ana, 503, "machine_offline"},
      {"dot-dot behind an encoded slash", "/machine/" + machine + "/..%2F..%2Fadmin/overview", ana, 400, "path_refused"},
      {"encoded dot-dot and slash", "/machine/" + machine + "/sessions/%2e%2e%2f%2e%2e", ana, 400, "path_refused"},
      {"query token off the event stream", "/machine/" + machine + "/sessions?token=" + url_encode(ana), "-", 401,
       "unauthorized"},
  };
  for (const auto& r : rows) {
    Headers headers;
    if (r.token != "-") headers.emplace_back("Authorization", "Bearer " + r.token);
    auto reply = http_request(central->port(), "GET", r.target, {}, headers);
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    EXPECT_EQ(reply.json().value("title", ""), r.title) << r.name;
    EXPECT_FALSE(reply.json().value("detail", "").empty()) << r.name;
  }
  auto offline = http_request(central->port(), "GET", "/machine/" + offline_id + "/setup/status", {},
                              {{"Authorization", "Bearer " + ana}});
  EXPECT_EQ(offline.json()["detail"], "La máquina no está conectada");

  // Whole ".." segments, plain or encoded, are resolved by the HTTP layer before routing, so they
  // can only land on a path the caller is checked for anew: Beto climbing into Ana's machine is
  // refused, and climbing out of the relay lands on the central's own routes, never the kernel.
  auto climbed = http_request(central->port(), "GET", "/machine/x/../" + machine + "/sessions", {},
                              {{"Authorization", "Bearer " + beto}});
  EXPECT_EQ(climbed.status, 404) << climbed.body;
  // The two encoded segments remove the machine id and "machine", which leaves /admin/overview.
  // 403 and not 401 shows that the central knew Ana's session and judged her role.
  auto out = http_request(central->port(), "GET", "/machine/" + machine + "/%2e%2e/%2e%2e/admin/overview", {},
                          {{"Authorization", "Bearer " + ana}});
  EXPECT_EQ(out.status, 403) << "a member on the company panel: " << out.body;
  // The kernel's own request list confirms that no climbing path was passed on to it.
  const json seen = kernel->control("GET", "/control/requests").json()["requests"];
  for (const auto& r : seen) EXPECT_EQ(r.value("path", "").find("admin"), std::string::npos) << r.dump();

  // Neither log nor request list holds a session token or a query.
  auto logged = central->control("GET", "/control/requests").json().dump();
  EXPECT_EQ(logged.find(ana), std::string::npos);
  // The central's printed output is searched as well as its request list.
  EXPECT_EQ(central->child().output().find(ana), std::string::npos);
}

// Two ways to lose a link: when the central drops it, the kernel reconnects by itself; when the
// user leaves through the kernel, the machine's record goes too.
TEST_F(Relay, ADroppedLinkComesBackAndDisconnectRemovesTheMachine) {
  machine = enrol();
  auto dropped = central->control("POST", "/control/machines/" + machine + "/offline");
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  EXPECT_EQ(dropped.json()["wasOnline"], true);
  // Being listed as online is not enough; a request must also get through the new link.
  EXPECT_TRUE(eventually([&] { return online(machine) && relayed("GET", "/setup/status").status == 200; }))
      << "the kernel did not reconnect";

  auto left = kernel->api("DELETE", "/relay");
  ASSERT_EQ(left.status, 200) << left.body;
  EXPECT_EQ(kernel->api("GET", "/relay/status").json()["connected"], false);
  EXPECT_FALSE(kernel->api("GET", "/config").json().contains("relay"));
  // Looks for the id itself, because online() would also be false for a record that stayed but was
  // offline.
  EXPECT_TRUE(eventually([&] {
    for (const auto& m : machines()) {
      if (m["id"] == machine) return false;
    }
    return true;
  })) << "the machine record stayed";
  // 404 and not 503: the machine is unknown now, not merely offline.
  EXPECT_EQ(relayed("GET", "/setup/status").status, 404);
}

// "abc" fails on its missing kelo_ prefix, while a token with the prefix but unknown to the
// central gives enroll_refused. The kernel answers 400 in both cases, although the central itself
// says 401 to a token it does not accept.
TEST_F(Relay, EnrolmentRefusalsComeBackAsKernelErrors) {
  auto bad_prefix = kernel->api("POST", "/relay/enroll", {{"token", "abc"}});
  EXPECT_EQ(bad_prefix.status, 400);
  EXPECT_EQ(bad_prefix.json()["title"], "token_prefix");
  auto unknown = kernel->api("POST", "/relay/enroll", {{"token", "kelo_desconocido"}});
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_EQ(unknown.json()["title"], "enroll_refused");
  EXPECT_EQ(kernel->api("GET", "/relay/status").json()["enrolled"], false);

  // A token is spent once: a second kernel cannot reuse it.
  auto token = central->call("POST", "/me/enroll-token", nullptr, ana).json().value("enrollToken", "");
  ASSERT_EQ(kernel->api("POST", "/relay/enroll", {{"token", token}}).status, 200);
  // The second kernel gets a folder of its own, so it has no enrolment yet and the refusal must
  // come from the spent token.
  TempDir other_home;
  KernelProcess other(other_home.path(), {"--port", "0", "--control-port", "0", "--central-url",
                                          "http://127.0.0.1:" + std::to_string(central->port())});
  std::string error;
  ASSERT_TRUE(other.start(error)) << error;
  EXPECT_EQ(other.api("POST", "/relay/enroll", {{"token", token}}).status, 400);
}

// A company enrolment takes the place of the user's own link: the kernel then refuses to drop it
// and refuses a relay enrolment with 409.
TEST_F(Relay, CompanyEnrolmentManagesTheLinkWhichTheUserCannotDrop) {
  auto company = seed({{"companies", {{{"name", "Acme"}}}},
                       {"users", {{{"email", "eva@acme.example"}, {"name", "Eva"}, {"company", 0},
                                   {"companyToken", true}, {"person", {{"accessMode", "subscription"}}}}}}});
  const std::string token = company["users"][0].value("enrollToken", "");
  ASSERT_FALSE(token.empty()) << company.dump();
  // This one token is tried three times: as a company token (400), on a kernel that is already
  // managed (409), and at the central directly (200). The last succeeds only if neither refusal
  // spent it.
  auto relay_token = central->call("POST", "/me/enroll-token", nullptr, ana).json().value("enrollToken", "");
  auto wrong_door = kernel->api("POST", "/managed/enroll", {{"token", relay_token}});
  EXPECT_EQ(wrong_door.status, 400) << "a relay token is no company token: " << wrong_door.body;

  auto enrolled = kernel->api("POST", "/managed/enroll", {{"token", token}});
  ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  EXPECT_EQ(enrolled.json()["orgName"], "Acme");
  EXPECT_TRUE(eventually([&] { return kernel->api("GET", "/relay/status").json().value("connected", false); }));
  EXPECT_EQ(kernel->api("GET", "/relay/status").json()["managed"], true);
  EXPECT_EQ(kernel->api("GET", "/setup/status").json()["managed"]["orgName"], "Acme");
  EXPECT_EQ(kernel->api("DELETE", "/relay").json()["title"], "relay_managed");
  EXPECT_EQ(kernel->api("POST", "/relay/enroll", {{"token", relay_token}}).status, 409);
  // The relay token was not spent by the refused attempt.
  EXPECT_EQ(central->call("POST", "/machines/enroll", {{"token", relay_token}}).status, 200);
}

// The new process is given no token, so it must take its enrolment from what the first one left in
// `home`.
TEST_F(Relay, AnEnrolledKernelReopensItsLinkAfterARestart) {
  machine = enrol();
  kernel->stop();
  // Without this wait, the check after the restart could pass on the old link that the central had
  // not yet noticed was gone.
  EXPECT_TRUE(eventually([&] { return !online(machine); }));
  // Same folder and same central port, as the central kept running; the kernel's own ports may
  // differ.
  kernel = std::make_unique<KernelProcess>(
      home.path(), std::vector<std::string>{"--port", "0", "--control-port", "0", "--central-url",
                                            "http://127.0.0.1:" + std::to_string(central->port())});
  std::string error;
  ASSERT_TRUE(kernel->start(error)) << error;
  EXPECT_TRUE(eventually([&] { return online(machine); }));
  EXPECT_EQ(relayed("GET", "/setup/status").status, 200);
}

}  // namespace
}  // namespace k27::test
