/*
 * Starts, stops and restarts the real kernel and checks what stays on disk, when a start is
 * refused and how the command line answers. The fixture tests begin with a running kernel on a
 * temporary home; the restart test stops it and launches another on the same home. The
 * command-line tests build their own processes, because most of those are expected to exit instead
 * of serving.
 */
#include <sys/stat.h>

#include "kernel_fixture.h"

namespace k27::test {
namespace {

class LifecycleHttp : public KernelTest {};

TEST_F(LifecycleHttp, FirstStartWritesAPrivateTokenAndTheDefaultConfig) {
  struct stat st {};
  ASSERT_EQ(stat((kernel->kernel_home() + "/secrets.json").c_str(), &st), 0);
  // The file holds the access token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(kernel->token.size(), 64u);
  auto config = kernel->api("GET", "/config").json();
  EXPECT_EQ(config["port"], 4618) << "--port does not rewrite the configured port";
  EXPECT_EQ(config["lang"], "es");
  EXPECT_EQ(config["eventRetentionDays"], 30);
  EXPECT_EQ(config["budget"]["dailyUsd"], 5);
  auto hello = SseClient();
  ASSERT_TRUE(hello.open(kernel->port, events_target("types=server.hello&since=0")));
  auto e = hello.next(5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->json()["payload"]["version"], "0.15.0");
}

TEST_F(LifecycleHttp, RestartBringsSessionsBackNotLive) {
  auto session = create_session({{"title", "antes"}});
  const std::string sid = session["id"];
  EXPECT_EQ(session["live"], true);
  // The script has to be in place before the turn is posted, since it decides what the turn will
  // say.
  script(json::array({{{"delta", "hola"}}, {{"messageCompleted", true}}}), sid);
  ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "x"}}).status, 200);
  {
    // Starting from 0 replays stored events, so the stream may open after the turn was posted. The
    // inner scope closes it before the kernel is stopped.
    SseClient s;
    ASSERT_TRUE(s.open(kernel->port, events_target("session=" + sid + "&since=0")));
    s.until("turn.completed", 5000);
  }
  const std::string token = kernel->token;
  EXPECT_EQ(kernel->stop(), 0);

  launch();
  EXPECT_EQ(kernel->token, token) << "the token survives restarts";
  auto reloaded = kernel->api("GET", "/sessions/" + sid);
  ASSERT_EQ(reloaded.status, 200);
  EXPECT_EQ(reloaded.json()["live"], false);
  EXPECT_EQ(reloaded.json()["title"], "antes");
  auto listed = kernel->api("GET", "/sessions?all=1").json();
  ASSERT_EQ(listed.size(), 1u);

  // A reloaded session can be read but takes no turns: it gives 409, while an id that never
  // existed gets a different code.
  auto turn = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "sigue"}});
  EXPECT_EQ(turn.status, 409);
  EXPECT_EQ(turn.json()["title"], "session_not_live");
  EXPECT_EQ(kernel->api("POST", "/sessions/nope/turns", {{"text", "x"}}).json()["title"], "session_not_found");

  // History survives too, with numbering that goes on.
  SseClient replay;
  ASSERT_TRUE(replay.open(kernel->port, events_target("session=" + sid + "&since=0")));
  auto events = replay.until("turn.completed", 5000);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "session.created");
  EXPECT_EQ(events.back().event, "turn.completed");
  auto fresh = create_session();
  SseClient tail;
  ASSERT_TRUE(tail.open(kernel->port, events_target("session=" + fresh["id"].get<std::string>() + "&since=0")));
  auto created = tail.next(5000);
  ASSERT_TRUE(created);
  // Ids are compared as numbers, because as text "10" would sort before "9". The new session's
  // first event must come after the last one from before the restart.
  EXPECT_GT(std::stoll(created->id), std::stoll(events.back().id));
}

TEST_F(LifecycleHttp, SecondKernelOnTheSameHomeRefusesToStart) {
  // The home is shared, so this start must be refused whatever port is free.
  KernelProcess second(home.path());
  std::string error;
  EXPECT_FALSE(second.start(error, 10000));
  EXPECT_EQ(second.wait_exit(5000), 1);
  EXPECT_NE(second.output().find("already running"), std::string::npos) << second.output();
  EXPECT_EQ(kernel->api("GET", "/health").status, 200) << "the first one is untouched";
}

TEST_F(LifecycleHttp, SamePortFromAnotherHomeRefusesToStart) {
  TempDir other;
  // A separate home rules out the same-home refusal and leaves the port as the only conflict.
  KernelProcess second(other.path(), {"--port", std::to_string(kernel->port)});
  std::string error;
  EXPECT_FALSE(second.start(error, 10000));
  EXPECT_EQ(second.wait_exit(5000), 1);
  EXPECT_NE(second.output().find("cannot listen"), std::string::npos) << second.output();
}

TEST(KernelCommandLine, ArgumentsAreCheckedAndHelpIsOffered) {
  struct Row {
    std::vector<std::string> args;
    int exit;
    const char* says;
  };
  // Exit 0 is for information, 2 for a bad command line; the refused starts above use 1. 70000 is
  // rejected because a port ends at 65535.
  const Row rows[] = {{{"--help"}, 0, "usage: k27-kernel"},
                      {{"--version"}, 0, "0.15.0"},
                      {{"--bogus"}, 2, "unknown argument"},
                      {{"--port"}, 2, "needs a port"},
                      {{"--port", "70000"}, 2, "not a port"},
                      {{"--control-port", "abc"}, 2, "not a port"}};
  for (const auto& r : rows) {
    TempDir home;
    KernelProcess p(home.path(), r.args);
    std::string error;
    // The result is ignored because these processes print and exit; the exit code and the output
    // are what count.
    p.start(error, 3000);
    EXPECT_EQ(p.wait_exit(5000), r.exit) << r.args[0];
    EXPECT_NE(p.output().find(r.says), std::string::npos) << p.output();
  }
}

TEST(KernelCommandLine, NoControlApiWithoutItsFlag) {
  TempDir home;
  KernelProcess p(home.path(), {"--port", "0"});
  std::string error;
  ASSERT_TRUE(p.start(error)) << error;
  EXPECT_EQ(p.control_port, 0);
  EXPECT_EQ(p.api("POST", "/control/reset").status, 404);
}

}  // namespace
}  // namespace k27::test
