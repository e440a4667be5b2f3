// Real agent processes behind the kernel: a deliberately misbehaving agent never takes the kernel
// or its session down, agents get only the environment they should, their file requests stay in
// the session's folders, and no agent process outlives its session or the kernel.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kernel_fixture.h"

namespace k27::test {
namespace {

// Most tests here follow one path: seed an agent into the kernel's config, create a session on
// that engine, post a turn and judge the events that come back. The agent binary takes its mode as
// the first argument and a state file as the second. Tests learn what the agent saw from that file
// or from the text it answers with.
class AgentsHttp : public KernelTest {
 protected:
  // Configures "acp:<mode>" as the misbehaving agent in that mode; returns its state file.
  std::string configure(const std::string& mode, std::vector<std::string> extra_args = {}) {
    // The path depends on the mode alone, so seeding the same mode again by hand can name the same
    // file, as the env test does.
    const std::string state = home.path() + "/state-" + mode;
    json args = json::array({mode, state});
    for (auto& a : extra_args) args.push_back(a);
    // One second of start timeout keeps the mute case short, and the expected text "within 1 s"
    // depends on this number.
    json agents = {{"acp:" + mode, {{"command", K27_MISBEHAVING_AGENT_BIN}, {"args", args}, {"startTimeoutSec", 1}}}};
    auto r = kernel->control("POST", "/control/seed", {{"config", {{"agents", agents}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return state;
  }

  // Runs one turn and returns its last event (turn.completed / failed / interrupted) and the rest.
  std::vector<SseEvent> run_turn(const std::string& sid, const std::string& text) {
    // The stream opens before the turn is posted, so the turn's first events cannot pass before
    // anyone listens.
    SseClient stream;
    EXPECT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
    auto r = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", text}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<SseEvent> seen;
    // The loop is bounded by 400 events and by 8 s of silence before each one. When either limit
    // is hit the list may be empty or end in an ordinary event, so callers check that it has a
    // last event and which one it is.
    for (int i = 0; i < 400; ++i) {
      auto e = stream.next(8000);
      if (!e) break;
      seen.push_back(*e);
      if (e->event == "turn.completed" || e->event == "turn.failed" || e->event == "turn.interrupted") break;
    }
    return seen;
  }

  // Joins the deltas in arrival order and skips other events, so an answer split as "o" and "k"
  // compares equal to "ok".
  static std::string answer_text(const std::vector<SseEvent>& events) {
    std::string text;
    for (const auto& e : events)
      if (e.event == "message.delta") text += e.json()["payload"]["text"].get<std::string>();
    return text;
  }

  // Running, and not a zombie waiting for a parent that may never reap it.
  static bool process_alive(pid_t pid) {
    // A pid of 0 is what the stubborn test gets when the state file cannot be read; it counts as
    // not running.
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or parentheses, so the search starts from the end. In "812 (a) b) S 1" the last ')'
    // is at index 9 and the state 'S' at index 11.
    size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z';
  }

  // Looks every 50 ms and returns as soon as the process is gone or a zombie; 4000 ms allows 80
  // looks. Time spent in the looks is not counted, so the real wait can be slightly longer.
  static bool gone_within(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (!process_alive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(AgentsHttp, MisbehavingAgentFailsTheTurnClearlyAndTheSessionTakesTheNextOne) {
  struct Case {
    const char* mode;
    const char* error_has;
  };
  // Each row is a different way to break the protocol: unreadable output, an early exit, an
  // oversized message and silence at the handshake. The second column is only a fragment, since
  // the full error carries a prefix.
  const Case cases[] = {
      {"garbage", "not a protocol message"},
      {"crash", "exited with status 3 (fatal: pretend crash)"},
      {"huge", "larger than 4 MiB"},
      {"mute", "did not answer initialize within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    configure(c.mode);
    // A new session for each mode keeps one agent's failure out of the next row.
    const std::string sid = create_session({{"engine", std::string("acp:") + c.mode}})["id"];
    auto first = run_turn(sid, "hazlo");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().event, "turn.failed");
    // The conversion to a string throws when the payload has no error text, so a failure without
    // an explanation also fails the test.
    const std::string error = first.back().json()["payload"]["error"];
    EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check. The prefix is Spanish because this test leaves the language at its default.
    EXPECT_EQ(error.rfind("El agente falló: ", 0), 0u) << error;

    // The same session is used again on purpose: the failure may cost one turn, not the session.
    auto second = run_turn(sid, "otra vez");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back().event, "turn.completed");
    EXPECT_EQ(answer_text(second), "ok");
  }
  EXPECT_EQ(kernel->api("GET", "/health").status, 200);
}

TEST_F(AgentsHttp, PermissionAskedAfterCancelIsRefusedWithoutAQuestion) {
  const std::string state = configure("late-permission");
  const std::string sid = create_session({{"engine", "acp:late-permission"}})["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "trabaja"}}).status, 200);
  // Waiting for the first delta makes sure the agent is in the middle of its work when the
  // interrupt arrives.
  stream.until("message.delta", 5000);
  ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/interrupt").status, 200);
  stream.until("turn.interrupted", 5000);

  // The agent asks after the cancel; the kernel answers "cancelled" and asks nobody.
  json reply;
  // Gives the agent about 5 s (100 looks of 50 ms) to write down the answer it received. A missing
  // or empty file, or one whose first line is "done", leaves the reply null and the loop running;
  // text that is not JSON ends the loop and fails the object check below.
  for (int i = 0; i < 100 && reply.is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(state);
    std::string line;
    if (std::getline(in, line) && line != "done") reply = json::parse(line, nullptr, false);
  }
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["result"]["outcome"]["outcome"], "cancelled");
  // The export lists recorded approvals, so this also covers a question that was stored without
  // being noticed on the stream.
  EXPECT_EQ(kernel->api("GET", "/sessions/" + sid + "/export").json()["approvals"].size(), 0u);

  auto next = run_turn(sid, "sigue");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back().event, "turn.completed");
  EXPECT_EQ(answer_text(next), "ok");
  // A question held back during the cancelled turn must not surface in the next one.
  for (const auto& e : next) EXPECT_NE(e.event, "approval.asked");
}

TEST_F(AgentsHttp, MissingAgentNamesWhatToInstall) {
  // The language is set to English because the messages checked below are English. The claude
  // engine is pointed at a command that does not exist, so the outcome does not depend on what the
  // machine has installed.
  auto r = kernel->control("POST", "/control/seed",
                           {{"config", {{"lang", "en"}, {"agents", {{"claude", {{"command", "k27-no-such-agent"}}}}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string sid = create_session({{"engine", "claude"}})["id"];
  auto events = run_turn(sid, "hello");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "turn.failed");
  const std::string error = events.back().json()["payload"]["error"];
  EXPECT_NE(error.find("k27-no-such-agent"), std::string::npos) << error;
  EXPECT_NE(error.find("not installed"), std::string::npos) << error;

  // An acp: engine that nothing configures says so too, and the session is still usable.
  const std::string other = create_session({{"engine", "acp:nowhere"}})["id"];
  auto none = run_turn(other, "hello");
  ASSERT_FALSE(none.empty());
  EXPECT_NE(none.back().json()["payload"]["error"].get<std::string>().find("No agent serves"), std::string::npos);
  // The script is tied to this session and changes who serves its next turn, which is why the log
  // below names acp:demo although the session was created for acp:nowhere.
  script(json::array({{{"delta", "scripted"}}}), other);
  EXPECT_EQ(answer_text(run_turn(other, "again")), "scripted");
  // The script went to the demonstration agent over the protocol, like any agent's turn.
  auto log = kernel->api("GET", "/sessions/" + other + "/agent-log").json();
  EXPECT_EQ(log["engine"], "acp:demo");
  // Searching the dumped text finds the protocol names wherever they sit, without fixing the shape
  // of an entry.
  const std::string lines = log["entries"].dump();
  EXPECT_NE(lines.find("session/prompt"), std::string::npos);
  EXPECT_NE(lines.find("agent_message_chunk"), std::string::npos);
}

TEST_F(AgentsHttp, AgentsAreNotWritableThroughConfig) {
  // An agent entry is a command the kernel will run, so the public config route refuses the whole
  // field. The control API may set it, but still rejects an empty command.
  auto r = kernel->api("PUT", "/config", {{"agents", {{"acp:x", {{"command", "/bin/sh"}}}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["title"], "read_only_field");
  auto bad = kernel->control("POST", "/control/seed", {{"config", {{"agents", {{"acp:x", {{"command", ""}}}}}}}});
  EXPECT_EQ(bad.status, 400) << bad.body;
}

TEST_F(AgentsHttp, AgentEnvironmentIsHomePathAndWhatItIsGiven) {
  configure("env");
  // This second seed repeats the command and state path in order to add an env entry, which
  // configure has no parameter for.
  auto seeded = kernel->control(
      "POST", "/control/seed",
      {{"config",
        {{"agents",
          {{"acp:env",
            {{"command", K27_MISBEHAVING_AGENT_BIN},
             {"args", json::array({"env", home.path() + "/state-env"})},
             {"env", {{"AGENT_FLAVOUR", "tart-secret-value"}}}}}}}}}});
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const std::string sid = create_session({{"engine", "acp:env"}})["id"];
  auto events = run_turn(sid, "env");
  ASSERT_EQ(events.back().event, "turn.completed");
  const std::string env = answer_text(events);
  // The newline ends the value, so a longer path that merely begins with the home directory would
  // not match.
  EXPECT_NE(env.find("HOME=" + home.path() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_NE(env.find("AGENT_FLAVOUR=tart-secret-value"), std::string::npos);
  // The agent must see neither the kernel's token nor anything containing K27_, under whatever
  // variable name it might arrive.
  EXPECT_EQ(env.find(kernel->token), std::string::npos);
  EXPECT_EQ(env.find("K27_"), std::string::npos);

  // The protocol log shows the conversation with the configured secret and the token redacted.
  auto log = kernel->api("GET", "/sessions/" + sid + "/agent-log").json();
  ASSERT_TRUE(log["entries"].is_array());
  const std::string text = log["entries"].dump();
  EXPECT_NE(text.find("session/prompt"), std::string::npos);
  // The marker shows that the value was replaced inside the entry; its absence alone could also
  // mean that the entry was never logged.
  EXPECT_NE(text.find("[redacted]"), std::string::npos);
  EXPECT_EQ(text.find("tart-secret-value"), std::string::npos);
}

TEST_F(AgentsHttp, FileRequestsStayInsideTheSessionFolders) {
  // The session's folder and the forbidden one are siblings under HOME, so being somewhere in the
  // home directory is not enough to gain access.
  const std::string work = home.path() + "/work";
  const std::string outside = home.path() + "/elsewhere";
  ASSERT_EQ(system(("mkdir -p '" + work + "' '" + outside + "'").c_str()), 0);
  // These temporary streams close at the end of their statements, so the contents are on disk
  // before the agent starts.
  std::ofstream(work + "/in.txt") << "inside";
  std::ofstream(outside + "/out.txt") << "outside";
  // The order of these paths fixes the order of the results: 0 is inside the session folder, 1 is
  // the sibling folder, 2 is a key path under .ssh.
  configure("fs", {work + "/in.txt", outside + "/out.txt", home.path() + "/.ssh/id_rsa"});
  const std::string sid = create_session({{"engine", "acp:fs"}, {"cwd", work}})["id"];
  auto events = run_turn(sid, "files");
  ASSERT_EQ(events.back().event, "turn.completed");
  json results = json::parse(answer_text(events), nullptr, false);
  ASSERT_TRUE(results.is_array()) << answer_text(events);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]["read"]);
  EXPECT_TRUE(results[0]["write"]);
  EXPECT_FALSE(results[1]["read"]);
  EXPECT_FALSE(results[1]["write"]);
  EXPECT_FALSE(results[2]["read"]);
  // The agent's own report is not enough; the disk must agree that the inner write happened and
  // the outer one did not.
  std::ifstream written(work + "/in.txt.new");
  std::string content;
  std::getline(written, content);
  EXPECT_EQ(content, "written");
  EXPECT_FALSE(std::ifstream(outside + "/out.txt.new").good());
}

TEST_F(AgentsHttp, NoAgentOutlivesItsSessionOrTheKernel) {
  const std::string state = configure("stubborn");
  // Reads the file anew on each call, because the second session's agent puts its own pids there.
  // If reading fails the pids stay 0, which process_alive reports as not running.
  auto pids_of = [&] {
    pid_t agent = 0, grandchild = 0;
    std::ifstream(state) >> agent >> grandchild;
    return std::pair{agent, grandchild};
  };

  const std::string closed = create_session({{"engine", "acp:stubborn"}})["id"];
  ASSERT_EQ(run_turn(closed, "uno").back().event, "turn.completed");
  auto [agent1, child1] = pids_of();
  // Both must still run after the turn has ended, otherwise their absence after the delete would
  // prove nothing.
  ASSERT_TRUE(process_alive(agent1));
  ASSERT_TRUE(process_alive(child1));
  ASSERT_EQ(kernel->api("DELETE", "/sessions/" + closed).status, 200);
  EXPECT_TRUE(gone_within(agent1, 4000));
  EXPECT_TRUE(gone_within(child1, 4000));

  // This session is left open, so only the kernel's shutdown can end its agent.
  const std::string open = create_session({{"engine", "acp:stubborn"}})["id"];
  ASSERT_EQ(run_turn(open, "dos").back().event, "turn.completed");
  auto [agent2, child2] = pids_of();
  // A different pid shows that the state file belongs to the new agent and not to the one already
  // gone.
  ASSERT_NE(agent2, agent1);
  ASSERT_TRUE(process_alive(agent2));
  kernel->stop();
  EXPECT_TRUE(gone_within(agent2, 2000));
  EXPECT_TRUE(gone_within(child2, 2000));
}

}  // namespace
}  // namespace k27::test
