/*
 * Follows the kernel's event stream through SSE clients while scripted turns run, and checks the
 * order, content, filtering, replay and resumption of events. A test usually creates a session,
 * opens a stream on it, loads a script and posts a turn, then compares what arrives with an
 * expected list. The order matters: a stream opened without since carries only what happens
 * afterwards, so it has to be open before the turn starts. With since it starts from stored
 * history, which lets a late client rebuild the same sequence.
 */
#include "kernel_fixture.h"

namespace k27::test {
namespace {

class StreamHttp : public KernelTest {
 protected:
  // A turn with every kind of step, resolved by the test.
  json full_script() {
    // The approval step makes the turn wait for an answer from outside, so this script cannot
    // finish by itself. The three deltas join into the one text that message.completed must carry.
    return json::array({
        {{"delta", "Hola, "}},
        {{"delta", "miro el repo."}},
        {{"tool", {{"name", "Bash"}, {"input", {{"command", "ls"}}}, {"callId", "c1"}, {"summary", "2 files"},
                   {"output", {"a.txt\n", "b.txt\n"}}}}},
        {{"approval", {{"tool", "Write"}, {"input", {{"file_path", "x"}}}, {"risk", "Escribir x"}}}},
        {{"delta", " Listo."}},
        {{"messageCompleted", true}},
        {{"completed", {{"costUsd", 0.25}, {"tokens", {{"in", 10}, {"out", 20}}}}}},
    });
  }

  // Expects a stream that is already open on the session. It collects everything up to the
  // approval, answers it through the API, then collects the rest, so the returned list runs from
  // the first event to the final idle status.
  std::vector<SseEvent> run_full_turn(SseClient& stream, const std::string& sid) {
    script(full_script(), sid);
    auto started = kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "revisa"}, {"origin", "web"}});
    EXPECT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.json()["status"], "running");
    // Stops at the question because the turn is now blocked; turn.completed cannot come before the
    // answer is posted below.
    auto events = stream.until("approval.asked", 10000);
    EXPECT_FALSE(events.empty());
    std::string approval = events.back().json()["payload"].value("approvalId", "");
    auto decided = kernel->api("POST", "/approvals/" + approval, {{"decision", "allow"}, {"decidedBy", "app"}});
    EXPECT_EQ(decided.status, 200) << decided.body;
    auto rest = stream.until("turn.completed", 10000);
    events.insert(events.end(), rest.begin(), rest.end());
    // The session goes idle after turn.completed, so that last status needs one more read.
    if (auto idle = stream.next(5000)) events.push_back(*idle);
    return events;
  }
};

// The tests refer to these events by position. Each of the tool's two output lines gives a
// tool.output.delta and a terminal.output, which fill positions 5 to 8; the approval takes 10 to
// 12, with the status changing to waiting at 11.
const std::vector<std::string> k_full_turn = {
    "session.status",    "turn.started",      "message.delta",     "message.delta",   "tool.started",
    "tool.output.delta", "terminal.output",   "tool.output.delta", "terminal.output", "tool.completed",
    "approval.asked",    "session.status",    "approval.resolved", "session.status",  "message.delta",
    "message.completed", "turn.completed",    "session.status"};

TEST_F(StreamHttp, ScriptedTurnArrivesInOrderWithWholeRecords) {
  auto session = create_session();
  const std::string sid = session["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  EXPECT_EQ(stream.status(), 200);
  // rfind with position 0 is a prefix test, so a charset after the media type is accepted.
  EXPECT_EQ(stream.content_type().rfind("text/event-stream", 0), 0u);

  auto events = run_full_turn(stream, sid);
  EXPECT_EQ(types_of(events), k_full_turn);
  // In SSE, retry is the reconnection delay in milliseconds that the server asks clients to use.
  EXPECT_EQ(stream.parser().retry, 1000);

  // Starting from 0 forces the first seq to be at least 1. After that numbers must rise strictly,
  // but gaps are allowed.
  int64_t last = 0;
  for (const auto& e : events) {
    auto env = e.json();
    ASSERT_TRUE(env.is_object()) << e.data;
    EXPECT_EQ(env["type"], e.event);
    EXPECT_EQ(env["sessionId"], sid) << e.event;
    EXPECT_EQ(std::to_string(env["seq"].get<int64_t>()), e.id) << "the SSE id is the seq";
    EXPECT_GT(env["seq"].get<int64_t>(), last);
    last = env["seq"];
    EXPECT_TRUE(env["ts"].is_number_integer());
    EXPECT_TRUE(env["payload"].is_object());
  }
  // The index is a position in k_full_turn, so adding or removing an event there shifts the
  // numbers used below.
  auto payload = [&](size_t i) { return events[i].json()["payload"]; };
  EXPECT_EQ(payload(0)["status"], "running");
  EXPECT_EQ(payload(1)["input"]["text"], "revisa");
  EXPECT_EQ(payload(1)["input"]["origin"], "web");
  EXPECT_EQ(payload(1)["input"]["attachments"], json::array());
  EXPECT_EQ(payload(4)["callId"], "c1");
  EXPECT_EQ(payload(6)["window"], session["tmuxWindow"]);
  EXPECT_EQ(payload(9)["ok"], true);
  EXPECT_EQ(payload(9)["summary"], "2 files");
  EXPECT_EQ(payload(10)["risk"], "Escribir x");
  // Both times come from the same event, so the check does not depend on the test's own clock.
  EXPECT_GT(payload(10)["expiresAt"].get<int64_t>(), events[10].json()["ts"].get<int64_t>());
  EXPECT_EQ(payload(11)["status"], "waiting_approval");
  EXPECT_EQ(payload(12)["decidedBy"], "app");
  EXPECT_EQ(payload(15)["text"], "Hola, miro el repo. Listo.");
  EXPECT_DOUBLE_EQ(payload(16)["costUsd"].get<double>(), 0.25);
  EXPECT_EQ(payload(16)["tokens"]["out"], 20);
  EXPECT_TRUE(payload(16)["durationMs"].is_number());
  EXPECT_EQ(payload(17)["status"], "idle");

  // The turn's cost shows up in the day's usage.
  auto usage = kernel->api("GET", "/usage").json();
  // Equality with 0.25 also means that no other cost was counted for the day.
  EXPECT_DOUBLE_EQ(usage["todayUsd"].get<double>(), 0.25);
  EXPECT_EQ(usage["rows"][0]["turns"], 1);
}

TEST_F(StreamHttp, ReplayFromZeroGivesTheSameHistoryAndFiltersApply) {
  const std::string sid = create_session()["id"];
  const std::string other = create_session()["id"];
  {
    // The inner block destroys this client before the replay opens, so what follows must come from
    // the kernel's history.
    SseClient live;
    ASSERT_TRUE(live.open(kernel->port, events_target("session=" + sid)));
    run_full_turn(live, sid);
  }
  // An event of the other session, placed in history as bait: the session filter has to keep it
  // out of the replay.
  kernel->control("POST", "/control/event", {{"sessionId", other}, {"type", "message.delta"}, {"payload", {{"text", "x"}}}});

  SseClient replay;
  ASSERT_TRUE(replay.open(kernel->port, events_target("session=" + sid + "&since=0")));
  auto events = replay.until("turn.completed", 10000);
  // Creating the session logged these two events before the live stream was opened, so only a
  // replay shows them.
  std::vector<std::string> expected = {"session.created", "session.status"};
  // The last entry is left out because until stops at turn.completed; the closing status is read
  // separately below.
  expected.insert(expected.end(), k_full_turn.begin(), k_full_turn.end() - 1);
  EXPECT_EQ(types_of(events), expected);
  auto idle = replay.next(5000);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->event, "session.status");
  EXPECT_FALSE(replay.next(300)) << "nothing of another session or of no session";

  SseClient typed;
  // No session is given, so this filters by type across sessions. Only one turn has run, hence
  // exactly one pair.
  ASSERT_TRUE(typed.open(kernel->port, events_target("types=turn.started,turn.completed&since=0")));
  auto only = typed.until("turn.completed", 10000);
  EXPECT_EQ(types_of(only), (std::vector<std::string>{"turn.started", "turn.completed"}));

  // `since` counts from the given seq on.
  const std::string from = events[5].id;
  SseClient partial;
  ASSERT_TRUE(partial.open(kernel->port, events_target("session=" + sid + "&since=" + from)));
  auto first = partial.next(5000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, from);
}

TEST_F(StreamHttp, UnknownSessionIsAnEmptyStreamNotAnError) {
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=does-not-exist&since=0")));
  EXPECT_EQ(stream.status(), 200);
  // This creates real events while the stream is open, so the silence checked next shows that an
  // unknown id matches nothing, rather than everything.
  create_session();
  EXPECT_FALSE(stream.next(400));
  EXPECT_FALSE(stream.ended());
}

TEST_F(StreamHttp, ResumeAfterADroppedLinkRepeatsAndLosesNothing) {
  const std::string sid = create_session()["id"];
  json steps = json::array();
  // Forty pauses of 10 ms stretch the turn to at least 400 ms, so a cut after a dozen events falls
  // in the middle of it.
  for (int i = 0; i < 40; ++i) {
    steps.push_back({{"delta", "p" + std::to_string(i) + " "}});
    steps.push_back({{"sleepMs", 10}});
  }
  script(steps, sid);
  // The URL keeps since=0, as a browser's EventSource does on reconnection.
  const std::string target = events_target("session=" + sid + "&since=0");
  SseClient first;
  ASSERT_TRUE(first.open(kernel->port, target));
  ASSERT_EQ(kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "go"}}).status, 200);

  std::vector<SseEvent> seen;
  // Four events come before the text (created, status, running status, turn started), so twelve
  // events reach about as far as p7.
  while (seen.size() < 12) {
    auto e = first.next(5000);
    ASSERT_TRUE(e) << "stream stalled after " << seen.size();
    seen.push_back(*e);
  }
  auto dropped = kernel->control("POST", "/control/streams/drop");
  ASSERT_EQ(dropped.status, 200);
  EXPECT_GE(dropped.json()["dropped"].get<int>(), 1);
  while (auto e = first.next(2000)) seen.push_back(*e);
  EXPECT_TRUE(first.ended());

  SseClient second;
  // The URL asks for the whole history and the header for what comes after the last event seen.
  // The header has to win, otherwise the early events come twice. last_id is taken after the first
  // link was read to its end, so nothing still in transit is missed.
  ASSERT_TRUE(second.open(kernel->port, target, {{"Last-Event-ID", first.parser().last_id}}));
  auto rest = second.until("turn.completed", 15000);
  seen.insert(seen.end(), rest.begin(), rest.end());

  std::set<std::string> ids;
  std::string text;
  for (const auto& e : seen) {
    // insert reports false for an id already in the set, which catches repeats; the joined text
    // compared below catches losses and wrong order.
    EXPECT_TRUE(ids.insert(e.id).second) << "event " << e.id << " delivered twice";
    if (e.event == "message.delta") text += e.json()["payload"]["text"].get<std::string>();
  }
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "p" + std::to_string(i) + " ";
  EXPECT_EQ(text, expected);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().event, "turn.completed");
}

TEST_F(StreamHttp, LiveOnlyWithoutSinceAndDelayedDelivery) {
  const std::string sid = create_session()["id"];
  SseClient stream;
  ASSERT_TRUE(stream.open(kernel->port, events_target("session=" + sid)));
  // Creating the session has already logged events, so silence here means they were held back on
  // purpose.
  EXPECT_FALSE(stream.next(200)) << "no history without since";

  ASSERT_EQ(kernel->control("POST", "/control/streams/delay", {{"ms", 300}}).status, 200);
  auto seq = kernel->control("POST", "/control/event", {{"sessionId", sid}, {"type", "message.delta"}, {"payload", {{"text", "tarde"}}}});
  ASSERT_EQ(seq.status, 200);
  // A wait of 50 is well inside the 300 ms delay. The longer wait that follows shows the event was
  // late and not lost.
  EXPECT_FALSE(stream.next(50)) << "held back by the delay";
  auto e = stream.next(5000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->json()["payload"]["text"], "tarde");
  EXPECT_EQ(e->id, std::to_string(seq.json()["seq"].get<int64_t>()));
}

}  // namespace
}  // namespace k27::test
