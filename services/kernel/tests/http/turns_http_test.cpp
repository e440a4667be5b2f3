/*
 * Exercises the life of a turn through the API: queueing, steering, interruption, approvals,
 * budgets, time limits and the concurrency cap. A test changes settings first, then creates a
 * session, loads a script, opens a stream and posts the turn. The HTTP reply tells whether the
 * turn runs or waits, and the stream shows what then happens to it. Each stream read consumes
 * events, so a check on the next event relies on earlier ones having been read. The export is used
 * at the end as a second view of the same history.
 */
#include "kernel_fixture.h"

namespace k27::test {
namespace {

class TurnsHttp : public KernelTest {
 protected:
  // The delta tells a test that the turn is really under way. The 60-second sleep outlasts the
  // waits in these tests, so the turn ends only when something stops it.
  json long_turn() { return json::array({{{"delta", "trabajando"}}, {{"sleepMs", 60000}}}); }
};

TEST_F(TurnsHttp, QueueSteerAndInterrupt) {
  const std::string sid = create_session()["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));

  // Steering needs a running turn; on an idle session it is a conflict, not a new turn.
  auto idle_steer = kernel->api("POST", "/sessions/" + sid + "/steer", {{"text", "más"}});
  EXPECT_EQ(idle_steer.status, 409);
  EXPECT_EQ(idle_steer.json()["title"], "no_running_turn");

  script(long_turn(), sid);
  auto first = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "uno"}});
  ASSERT_EQ(first.json()["status"], "running");
  // Reads past the opening status and turn.started, so that the next event read below is the one
  // caused by the second turn.
  stream.until("message.delta", 5000);

  auto second = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "dos"}, {"origin", "voice"}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.json()["status"], "queued");
  auto queued = stream.next(5000);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->event, "turn.queued");
  // Queue positions count from 1, and the running turn is not counted.
  EXPECT_EQ(queued->json()["payload"]["position"], 1);
  EXPECT_EQ(queued->json()["payload"]["input"]["origin"], "voice");
  // The id returned for a queued turn is already its final one, so a client can match later events
  // with it.
  EXPECT_EQ(queued->json()["turnId"], second.json()["turnId"]);

  auto steer = kernel->api("POST", "/sessions/" + sid + "/steer", {{"text", "mejor en rojo"}});
  EXPECT_EQ(steer.status, 200);
  auto steered = stream.next(5000);
  ASSERT_TRUE(steered);
  EXPECT_EQ(steered->event, "turn.steered");
  EXPECT_EQ(steered->json()["payload"]["text"], "mejor en rojo");
  // The steer belongs to the running turn, even though a newer one is waiting in the queue.
  EXPECT_EQ(steered->json()["turnId"], first.json()["turnId"]);

  ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/interrupt").status, 200);
  auto ended = stream.until("session.status", 5000);
  // One interrupt ends the running turn and also drops the queued one, in that order, with a
  // single status change at the end. If the queue survived, a turn.started would appear here.
  ASSERT_EQ(types_of(ended), (std::vector<std::string>{"turn.interrupted", "turn.interrupted", "session.status"}));
  EXPECT_EQ(ended[0].json()["turnId"], first.json()["turnId"]);
  EXPECT_EQ(ended[1].json()["turnId"], second.json()["turnId"]);
  EXPECT_EQ(ended[2].json()["payload"]["status"], "idle");

  auto exported = kernel->api("GET", "/sessions/" + sid + "/export").json();
  // The second turn never started, yet it is kept in the export as interrupted.
  ASSERT_EQ(exported["turns"].size(), 2u);
  for (const auto& t : exported["turns"]) EXPECT_EQ(t["status"], "interrupted");
}

TEST_F(TurnsHttp, ExportCarriesExactlyTheEventsTheStreamReplays) {
  const std::string sid = create_session()["id"];
  const std::string other = create_session()["id"];
  // Quotes, a line break and non-ASCII letters in the text test that escaping is the same on both
  // paths.
  script(json::array({{{"delta", "uno \"dos\" ñandú\n"}}, {{"delta", "tres"}}, {{"completed", true}}}), sid);
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "hola"}});
  // The other session's turn produces events of its own, which must appear neither in the export
  // nor in the filtered stream.
  kernel->api("POST", "/sessions/" + other + "/turns", {{"text", "otra"}});
  SseClient stream;
  // since=0 makes it harmless to open the stream after the turn was posted, as anything missed is
  // replayed.
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid + "&since=0")));
  auto replayed = stream.until("turn.completed", 10000);
  ASSERT_FALSE(replayed.empty());

  auto answer = kernel->api("GET", "/sessions/" + sid + "/export");
  ASSERT_EQ(answer.status, 200);
  auto exported = answer.json();
  ASSERT_TRUE(exported.is_object());
  for (const char* key : {"approvals", "costs", "events", "exportedAt", "session", "turns"}) EXPECT_TRUE(exported.contains(key)) << key;
  EXPECT_EQ(exported["session"]["id"], sid);
  // Whatever followed the turn's end (the session going idle) the stream also carries.
  while (replayed.size() < exported["events"].size()) {
    // The stream was read only up to turn.completed, while the export may already hold the idle
    // status that follows. For example, with one more event in the export the loop reads once
    // more.
    auto more = stream.next(5000);
    ASSERT_TRUE(more);
    replayed.push_back(*more);
  }
  ASSERT_EQ(exported["events"].size(), replayed.size());
  // Compares whole records at the same index, so seq, time and payload must agree as well as the
  // order.
  for (size_t i = 0; i < replayed.size(); ++i) EXPECT_EQ(exported["events"][i], replayed[i].json()) << i;
  EXPECT_EQ(exported["turns"].size(), 1u);
}

TEST_F(TurnsHttp, StopAllEndsEverySession) {
  const std::string a = create_session()["id"];
  const std::string b = create_session()["id"];
  script(long_turn(), a);
  script(long_turn(), b);
  kernel->api("POST", "/sessions/" + a + "/turns", {{"text", "a"}});
  kernel->api("POST", "/sessions/" + b + "/turns", {{"text", "b"}});
  SseClient stream;
  // Opening without since after the turns were posted is fine, because the interruptions come only
  // with the stop request below.
  ASSERT_TRUE(stream.open(kernel->port, events_target("types=turn.interrupted")));
  auto stop = kernel->api("POST", "/stop-all");
  ASSERT_EQ(stop.status, 200);
  EXPECT_EQ(stop.json()["stopped"], 2);
  // A set, because the order in which the two sessions are stopped is not part of the contract.
  std::set<std::string> sessions;
  for (int i = 0; i < 2; ++i) {
    auto e = stream.next(5000);
    ASSERT_TRUE(e);
    sessions.insert(e->json()["sessionId"].get<std::string>());
  }
  EXPECT_EQ(sessions, (std::set<std::string>{a, b}));
}

TEST_F(TurnsHttp, UnansweredApprovalIsDeniedByTimeout) {
  // askTimeoutSec of 1 lets the question expire quickly. The policy is seeded before the turn so
  // that it applies to the approval.
  ASSERT_EQ(kernel->control("POST", "/control/seed",
                            {{"policy", {{"preset", "normal"}, {"workspaces", json::array()}, {"askTimeoutSec", 1}}}})
                .status,
            200);
  const std::string sid = create_session()["id"];
  // The two deltas depend on the decision, so the text that arrives shows which branch the turn
  // took: a timeout must count as a denial and lead to "no".
  script(json::array({{{"approval", {{"tool", "Bash"}, {"input", {{"command", "rm x"}}}, {"risk", "borrar x"}}}},
                      {{"delta", "sí"}, {"when", "allowed"}},
                      {{"delta", "no"}, {"when", "denied"}}}),
         sid);
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "borra"}});
  auto asked = stream.until("approval.asked", 5000);
  ASSERT_FALSE(asked.empty());
  const std::string aid = asked.back().json()["payload"]["approvalId"];
  auto resolved = stream.until("approval.resolved", 10000);
  ASSERT_FALSE(resolved.empty());
  EXPECT_EQ(resolved.back().json()["payload"]["decision"], "deny");
  EXPECT_EQ(resolved.back().json()["payload"]["decidedBy"], "timeout");
  auto delta = stream.until("message.delta", 5000);
  ASSERT_FALSE(delta.empty());
  EXPECT_EQ(delta.back().json()["payload"]["text"], "no");

  // Once resolved, an approval can no longer be answered. The late "allow" gets the same 404 as an
  // id that never existed and cannot overturn the denial.
  auto late = kernel->api("POST", "/approvals/" + aid, {{"decision", "allow"}, {"decidedBy", "app"}});
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(late.json()["title"], "approval_not_found");
  EXPECT_EQ(kernel->api("POST", "/approvals/nope", {{"decision", "allow"}}).status, 404);

  auto exported = kernel->api("GET", "/sessions/" + sid + "/export").json();
  ASSERT_EQ(exported["approvals"].size(), 1u);
  EXPECT_EQ(exported["approvals"][0]["decidedBy"], "timeout");
}

TEST_F(TurnsHttp, DemoAgentAsksAccordingToThePreset) {
  struct Row {
    const char* preset;
    bool asks;
  };
  // No script is loaded, so the demo agent answers. The presets run one after another on the same
  // kernel, each with a new session and stream, so events of one round do not reach the next.
  for (const Row& r : {Row{"audaz", false}, Row{"normal", true}, Row{"cauteloso", true}}) {
    SCOPED_TRACE(r.preset);
    ASSERT_EQ(kernel->api("PUT", "/policy", {{"preset", r.preset}, {"workspaces", {home.path()}}}).status, 200);
    const std::string sid = create_session()["id"];
    SseClient stream;
    ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
    ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "hola"}}).status, 200);
    // When the preset does not ask, the tool runs straight through and its completion is the first
    // thing to wait for.
    auto events = stream.until(r.asks ? "approval.asked" : "tool.completed", 10000);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, r.asks ? "approval.asked" : "tool.completed");
    if (r.asks) {
      const std::string aid = events.back().json()["payload"]["approvalId"];
      kernel->api("POST", "/approvals/" + aid, {{"decision", "deny"}, {"decidedBy", "app"}});
      auto tool = stream.until("tool.completed", 10000);
      ASSERT_FALSE(tool.empty());
      // A denial fails the tool but not the turn, which still has to reach turn.completed below.
      EXPECT_EQ(tool.back().json()["payload"]["ok"], false);
    }
    auto rest = stream.until("turn.completed", 15000);
    ASSERT_FALSE(rest.empty());
    std::string text;
    // Keeps the text of the last message.completed; if there is none, text stays empty and both
    // searches fail.
    for (const auto& e : rest)
      if (e.event == "message.completed") text = e.json()["payload"]["text"];
    EXPECT_NE(text.find("```"), std::string::npos) << "the demo answer shows a code block";
    EXPECT_NE(text.find("kernel de referencia"), std::string::npos) << "and says what it is";
  }
}

TEST_F(TurnsHttp, AllowAlwaysCoversTheRestOfTheSession) {
  const std::string sid = create_session()["id"];
  json ask = {{"approval", {{"tool", "Bash"}, {"input", {{"command", "make"}}}, {"risk", "make"}}}};
  // Both scripts contain the same approval step, so the second turn would ask again if the first
  // answer did not cover it.
  script(json::array({ask, {{"delta", "a"}}}), sid);
  script(json::array({ask, {{"delta", "b"}}}), sid);
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "1"}});
  auto asked = stream.until("approval.asked", 5000);
  ASSERT_FALSE(asked.empty());
  kernel->api("POST", "/approvals/" + asked.back().json()["payload"]["approvalId"].get<std::string>(),
              {{"decision", "allow_always"}, {"decidedBy", "app"}});
  stream.until("turn.completed", 5000);
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "2"}});
  // Since every event up to the end of the second turn is collected, the loop below would see a
  // question at any point in it.
  auto second = stream.until("turn.completed", 5000);
  for (const auto& e : second) EXPECT_NE(e.event, "approval.asked");
  EXPECT_EQ(second.back().event, "turn.completed");
}

TEST_F(TurnsHttp, BudgetWarnsThenRefuses) {
  // The session cap is 1 and the daily cap 5. The costs below add up to 1.05, so only the session
  // cap can be reached.
  ASSERT_EQ(kernel->api("PUT", "/config", {{"budget", {{"dailyUsd", 5}, {"sessionUsd", 1}}}}).status, 200);
  const std::string sid = create_session()["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid + "&types=budget.warning,budget.exceeded")));
  // 0.85 of a cap of 1 is still below the limit but already close enough to warn.
  script(json::array({{{"completed", {{"costUsd", 0.85}}}}}), sid);
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "1"}});
  auto warning = stream.next(5000);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->event, "budget.warning");
  EXPECT_EQ(warning->json()["payload"]["scope"], "session");

  // 0.85 + 0.2 = 1.05 crosses the cap. The turn that crosses it is still accepted; only the next
  // one is refused.
  script(json::array({{{"completed", {{"costUsd", 0.2}}}}}), sid);
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "2"}});
  auto exceeded = stream.next(5000);
  ASSERT_TRUE(exceeded);
  EXPECT_EQ(exceeded->event, "budget.exceeded");

  auto refused = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "3"}});
  EXPECT_EQ(refused.status, 402);
  EXPECT_EQ(refused.json()["title"], "budget_exceeded");
  // The refusal is announced on the stream too, so clients that did not send the request also
  // learn of it.
  auto again = stream.next(5000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->event, "budget.exceeded");
  EXPECT_DOUBLE_EQ(again->json()["payload"]["capUsd"].get<double>(), 1.0);
}

TEST_F(TurnsHttp, FailedScriptAndInvalidInputs) {
  const std::string sid = create_session()["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  script(json::array({{{"delta", "uy"}}, {{"failed", "usage limit reached"}}}), sid);
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "x"}});
  // The first read stops at the status that marks the start of the turn. The second replaces that
  // list with the events up to the closing status, which is why turn.failed is next to last.
  auto events = stream.until("session.status", 5000);
  events = stream.until("session.status", 5000);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].event, "turn.failed");
  EXPECT_EQ(events[events.size() - 2].json()["payload"]["error"], "usage limit reached");
  EXPECT_EQ(events.back().json()["payload"]["status"], "error");

  struct Row {
    const char* name;
    json body;
  };
  // Each row breaks one field. A valid text accompanies the bad origin and the bad attachment, so
  // the text cannot be what is refused.
  const Row rows[] = {{"no text", json::object()},
                      {"blank text", {{"text", "  "}}},
                      {"bad origin", {{"text", "x"}, {"origin", "phone"}}},
                      {"attachment without path", {{"text", "x"}, {"attachments", {{{"name", "a"}}}}}}};
  for (const auto& r : rows) {
    auto reply = kernel->api("POST", "/sessions/" + sid + "/turns", r.body);
    EXPECT_EQ(reply.status, 400) << r.name;
    EXPECT_EQ(reply.json()["title"], "invalid_field") << r.name;
  }
  EXPECT_EQ(kernel->api("POST", "/sessions/nope/turns", {{"text", "x"}}).json()["title"], "session_not_found");
  // An unknown step is refused when the script is loaded, so a typo in a test does not pass as a
  // step that does nothing.
  EXPECT_EQ(kernel->control("POST", "/control/script", {{"steps", {{{"bogus", 1}}}}}).status, 400);
}

TEST_F(TurnsHttp, ConcurrencyCapHoldsTurnsUntilASlotFrees) {
  ASSERT_EQ(kernel->api("PUT", "/config", {{"maxConcurrentSessions", 1}}).status, 200);
  const std::string a = create_session()["id"];
  const std::string b = create_session()["id"];
  // This sleep keeps the only slot occupied until the test interrupts the session.
  script(json::array({{{"sleepMs", 60000}}}), a);
  script(json::array({{{"delta", "b corre"}}}), b);
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("types=turn.queued,turn.started,turn.completed,turn.interrupted")));
  EXPECT_EQ(kernel->api("POST", "/sessions/" + a + "/turns", {{"text", "a"}}).json()["status"], "running");
  // b has nothing running itself; its turn waits because the cap counts sessions across the whole
  // kernel.
  EXPECT_EQ(kernel->api("POST", "/sessions/" + b + "/turns", {{"text", "b"}}).json()["status"], "queued");
  auto first = stream.until("turn.queued", 5000);
  ASSERT_EQ(types_of(first), (std::vector<std::string>{"turn.started", "turn.queued"}));
  EXPECT_EQ(first[1].json()["sessionId"], b);

  kernel->api("POST", "/sessions/" + a + "/interrupt");
  auto next = stream.until("turn.completed", 5000);
  // The order is the point: b may start only after a's turn has ended, and it does so without
  // another request.
  ASSERT_EQ(types_of(next), (std::vector<std::string>{"turn.interrupted", "turn.started", "turn.completed"}));
  EXPECT_EQ(next[1].json()["sessionId"], b) << "b starts once a's slot is free";
}

TEST_F(TurnsHttp, TurnPastItsTimeLimitFails) {
  // English is set because the error text is compared word for word below; the "1 s" in it is the
  // limit configured here.
  ASSERT_EQ(kernel->api("PUT", "/config", {{"turnTimeoutSec", 1}, {"lang", "en"}}).status, 200);
  const std::string sid = create_session()["id"];
  script(json::array({{{"sleepMs", 60000}}}), sid);
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid + "&types=turn.failed")));
  kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "x"}});
  auto failed = stream.next(10000);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->json()["payload"]["error"], "The turn ran past its time limit (1 s).");
  // A timeout leaves the session in error, as a failed script does, and not idle.
  EXPECT_EQ(kernel->api("GET", "/sessions/" + sid).json()["status"], "error");
}

}  // namespace
}  // namespace k27::test
