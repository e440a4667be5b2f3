// /mac/*: computer control against the real binary. The desktop's programs are replaced by a
// recorder script (through the test-control API) that writes the argument vector it was given,
// so each test sees exactly which process an action would start.
#include <sys/stat.h>

#include <future>

#include "kernel_fixture.h"

namespace k27::test {
namespace {

// SetUp swaps the three desktop programs for the recorder and picks the normal preset. A test then
// posts an action, directly when no question is expected or through decided when one is, and
// compares the recorded lines with the arguments it expects.
class DesktopTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    record = home.path() + "/record.txt";
    recorder = home.path() + "/recorder.sh";
    // The shell's printf repeats its format for each argument, so every argument gets a line of
    // its own: notify with "a b" gives "notify" and "a b". Appending keeps the lines of earlier
    // actions, so a test can check a whole sequence at once.
    ASSERT_TRUE(write_text(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record + "'\n", 0755));
    // The word after the recorder becomes the first recorded line and tells which of the three
    // programs was started.
    auto r = kernel->control("POST", "/control/desktop",
                             {{"open", {recorder, "open"}}, {"launch", {recorder, "launch"}}, {"notify", {recorder, "notify"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The kernel reports where its shortcuts folder is, so tests need not assume the location.
    shortcuts = r.json()["shortcuts"];
    policy("normal");
  }

  void policy(const std::string& preset) {
    ASSERT_EQ(kernel->api("PUT", "/policy", {{"preset", preset}, {"workspaces", {home.path()}}}).status, 200);
  }

  // A line counts only once its newline has been read; an unfinished tail is dropped.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string text = read_text(record), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  // Sends an action that will wait for approval, and answers the approval the kernel puts up.
  HttpReply decided(const std::string& path, const json& body, const std::string& decision, json* asked = nullptr) {
    // Listening starts before the action is sent, so the question cannot be missed.
    SseClient stream;
    EXPECT_TRUE(stream.open(kernel->port, events_target()));
    // The POST does not return until the approval is settled, so it needs its own thread while
    // this one answers. The references it captures stay valid because each way out waits for the
    // reply.
    auto reply = std::async(std::launch::async, [&] { return kernel->api("POST", path, body); });
    auto events = stream.until("approval.asked", 5000);
    EXPECT_FALSE(events.empty());
    if (events.empty()) return reply.get();
    json event = events.back().json();
    if (asked) *asked = event;
    // A reply within these 200 ms would mean that the action went ahead, or was refused, without
    // waiting for the decision.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the action waits for the answer";
    auto answer = kernel->api("POST", "/approvals/" + event["payload"]["approvalId"].get<std::string>(), {{"decision", decision}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return reply.get();
  }

  std::string record, recorder, shortcuts;
};

TEST_F(DesktopTest, NotifyRunsAtOnceUnderTheBalancedPresetWithTheTitleAfterTheEndOfOptions) {
  auto r = kernel->api("POST", "/mac/notify", {{"title", "-Kelo Code"}, {"body", "¡Aquí estoy!"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The "--" keeps a title that begins with a dash from being read as an option. The direct call
  // also shows that no approval was needed, since nobody here would answer one.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"notify", "--", "-Kelo Code", "¡Aquí estoy!"}));
}

TEST_F(DesktopTest, BadInputIsRefusedAndStartsNothing) {
  struct Row {
    const char* path;
    json body;
    const char* field;
  };
  // The rows cover missing, blank, multi-line and wrongly typed text, schemes that are not web
  // addresses, a target that looks like an option, names that leave the folder or are hidden, and
  // a body that is not an object.
  const Row rows[] = {
      {"/mac/notify", json::object(), "title"},
      {"/mac/notify", {{"title", "  "}}, "title"},
      {"/mac/notify", {{"title", "a\nb"}}, "title"},
      {"/mac/notify", {{"title", 3}}, "title"},
      {"/mac/open", {{"target", "   "}}, "target"},
      {"/mac/open", {{"target", "file:///etc/passwd"}}, "target"},
      {"/mac/open", {{"target", "javascript:alert(1)"}}, "target"},
      {"/mac/open", {{"target", "-rf"}}, "target"},
      {"/mac/open", {{"target", "two words"}}, "target"},
      {"/mac/shortcut", {{"name", "../record.txt"}}, "name"},
      {"/mac/shortcut", {{"name", ".hidden"}}, "name"},
      {"/mac/shortcut", json::object(), "name"},
      {"/mac/notify", json::array(), "body"},
  };
  for (const auto& row : rows) {
    auto r = kernel->api("POST", row.path, row.body);
    EXPECT_EQ(r.status, 400) << row.path << " " << row.body.dump();
    EXPECT_EQ(r.json()["title"], "invalid_field") << r.body;
  }
  // The api helper takes a JSON value and cannot send broken text, so this request is built by
  // hand.
  auto malformed = http_request(kernel->port, "POST", "/mac/open", "{\"target\": ",
                                {{"authorization", "Bearer " + kernel->token}, {"content-type", "application/json"}});
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.json()["title"], "bad_json");
  // One check after all the rows is enough, because the recorder appends and any program started
  // on the way would have left a line.
  EXPECT_TRUE(recorded().empty());
}

TEST_F(DesktopTest, OpeningAsksWithNoSessionAndRunsTheDefaultHandlerOnlyWhenAllowed) {
  json asked;
  auto denied = decided("/mac/open", {{"target", " example.org "}}, "deny", &asked);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.json()["title"], "desktop_denied");
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(asked.contains("sessionId")) << asked.dump();
  EXPECT_EQ(asked["payload"]["tool"], "desktop.open");
  // The question shows the final argument vector, so the person approves what would run and not
  // the raw input.
  EXPECT_EQ(asked["payload"]["input"]["argv"], json({recorder, "open", "https://example.org"}));
  EXPECT_EQ(asked["payload"]["risk"], "Abrir https://example.org");

  auto allowed = decided("/mac/open", {{"target", "https://example.org/a?b=1"}}, "allow");
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  // A bare word is treated as an application and goes to the launch program instead of open.
  auto app = decided("/mac/open", {{"target", "firefox"}}, "allow_always");
  ASSERT_EQ(app.status, 200) << app.body;
  EXPECT_EQ(recorded(), (std::vector<std::string>{"open", "https://example.org/a?b=1", "launch", "firefox"}));
}

TEST_F(DesktopTest, ShortcutsAreTheUsersExecutablesEachRunAnApproval) {
  auto empty = kernel->api("GET", "/mac/shortcuts");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.json()["shortcuts"], json::array());
  // Listing creates the folder, so it can be inspected only after the first GET. Mode 0700 keeps
  // other users from placing programs in it.
  struct stat st {};
  ASSERT_EQ(stat(shortcuts.c_str(), &st), 0) << "the folder is made on first look";
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string out = home.path() + "/ran.txt";
  // The five files cover a plain name, a name with a space, a script that fails, a file without
  // the executable bit and a hidden one. The last two must not be listed, and the rest come back
  // in alphabetical order.
  ASSERT_TRUE(write_text(shortcuts + "/respaldo", "#!/bin/sh\necho respaldo >> '" + out + "'\n", 0755));
  ASSERT_TRUE(write_text(shortcuts + "/apagar luces", "#!/bin/sh\necho luces >> '" + out + "'\n", 0755));
  ASSERT_TRUE(write_text(shortcuts + "/falla", "#!/bin/sh\necho 'sin red' >&2\nexit 3\n", 0755));
  ASSERT_TRUE(write_text(shortcuts + "/notas.txt", "no soy un atajo\n", 0644));
  ASSERT_TRUE(write_text(shortcuts + "/.oculto", "#!/bin/sh\n", 0755));
  EXPECT_EQ(kernel->api("GET", "/mac/shortcuts").json()["shortcuts"], json({"apagar luces", "falla", "respaldo"}));

  json asked;
  auto ran = decided("/mac/shortcut", {{"name", "apagar luces"}}, "allow", &asked);
  ASSERT_EQ(ran.status, 200) << ran.body;
  EXPECT_EQ(asked["payload"]["input"]["argv"], json({shortcuts + "/apagar luces"}));
  EXPECT_EQ(asked["payload"]["risk"], "Correr el atajo «apagar luces»");
  // Allowing always is per session; a question of no session asks again next time.
  EXPECT_EQ(decided("/mac/shortcut", {{"name", "apagar luces"}}, "deny").status, 403);
  // One "luces" line means that the allowed run happened once and the denied one did not happen.
  EXPECT_EQ(read_text(out), "luces\n");

  // The program starts but exits with 3, which gives 502; its stderr reaches the caller in the
  // detail.
  auto failed = decided("/mac/shortcut", {{"name", "falla"}}, "allow");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json()["title"], "desktop_failed");
  EXPECT_NE(failed.json()["detail"].get<std::string>().find("sin red"), std::string::npos) << failed.body;

  // Nobody answers questions here, so these refusals must come before any approval is put up.
  EXPECT_EQ(kernel->api("POST", "/mac/shortcut", {{"name", "notas.txt"}}).status, 404);
  EXPECT_EQ(kernel->api("POST", "/mac/shortcut", {{"name", "nada"}}).json()["title"], "shortcut_not_found");

  // Under Audaz nothing asks; the red line still would.
  policy("audaz");
  ASSERT_EQ(kernel->api("POST", "/mac/shortcut", {{"name", "respaldo"}}).status, 200);
  EXPECT_EQ(read_text(out), "luces\nrespaldo\n");
}

TEST_F(DesktopTest, AMissingProgramAndAResetWhileWaitingBothAnswer) {
  // Notifying asks nothing under this preset, so the failed start comes straight back. A program
  // that cannot be started gives 503, unlike the 502 of one that ran and failed.
  ASSERT_EQ(kernel->control("POST", "/control/desktop", {{"notify", {"/nonexistent/notifier"}}}).status, 200);
  auto missing = kernel->api("POST", "/mac/notify", {{"title", "x"}});
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.json()["title"], "desktop_unavailable");

  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target()));
  // The action is left waiting on its own thread while the reset runs. Reset has to settle the
  // open question as a refusal, or the get below would block.
  auto waiting = std::async(std::launch::async, [&] { return kernel->api("POST", "/mac/open", {{"target", "example.org"}}); });
  ASSERT_FALSE(stream.until("approval.asked", 5000).empty());
  ASSERT_EQ(kernel->control("POST", "/control/reset", json::object()).status, 200);
  EXPECT_EQ(waiting.get().status, 403);
}

TEST_F(DesktopTest, ACompanyMachineRefusesFullTrustChangesButKeepsPlainSaves) {
  // The managed section in the config is what turns on the company rule for the rest of this test.
  ASSERT_EQ(kernel->control("POST", "/control/seed", {{"config", {{"managed", {{"orgName", "Acme"}}}}}}).status, 200);
  auto grant = kernel->api("PUT", "/policy", {{"preset", "normal"}, {"workspaces", {home.path()}}, {"fullTrust", true}});
  EXPECT_EQ(grant.status, 403);
  EXPECT_EQ(grant.json()["title"], "managed_full_trust");
  // The refused request also carried a preset and workspaces; this reads the policy back to see
  // that full trust was not saved.
  EXPECT_EQ(kernel->api("GET", "/policy").json()["policy"]["fullTrust"], false);
  EXPECT_EQ(kernel->api("PUT", "/policy", {{"preset", "cauteloso"}, {"workspaces", {home.path()}}}).status, 200);
  // Sending fullTrust as false matches the stored value, so it is not a change and the other
  // fields are saved.
  EXPECT_EQ(kernel->api("PUT", "/policy", {{"preset", "cauteloso"}, {"workspaces", {home.path()}}, {"fullTrust", false}, {"openRead", true}}).status, 200);
  EXPECT_EQ(kernel->api("GET", "/policy").json()["policy"]["openRead"], true);
}

}  // namespace
}  // namespace k27::test
