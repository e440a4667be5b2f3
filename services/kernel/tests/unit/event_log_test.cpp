/*
 * Checks event numbering, envelopes, paged replay, retention and stream filtering, mostly against
 * a real store in a temporary directory. Events go in through emit, which returns the number it
 * gave, or straight into the store when a test needs an old timestamp. They are read back with
 * events_after, which takes the last number already seen. The log is initialised on an open store
 * before anything is emitted.
 */
#include <gtest/gtest.h>

#include "event_log.h"
#include "k27/clock.h"
#include "temp_dir.h"

namespace k27 {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(store.open(dir.path() + "/k.db", error)) << error;
    log = std::make_unique<EventLog>(store);
    log->init();
  }
  std::vector<int64_t> seqs(const ReplayBatch& b) {
    std::vector<int64_t> out;
    for (const auto& e : b.events) out.push_back(e.seq);
    return out;
  }
  test::TempDir dir;
  Store store;
  std::unique_ptr<EventLog> log;
};

TEST_F(EventLogTest, NumbersAscendAndEnvelopesAreComplete) {
  int64_t a = log->emit("session.created", "s1", "", Json{{"session", {{"id", "s1"}}}});
  int64_t b = log->emit("server.hello", "", "", Json{{"version", "x"}});
  int64_t c = log->emit("turn.started", "s1", "t1", Json::array());  // a non-object payload becomes {}
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  auto rows = store.events_after(0, 10, "");
  ASSERT_EQ(rows.size(), 3u);
  auto env = parse_json(rows[2].envelope);
  ASSERT_TRUE(env);
  EXPECT_EQ((*env)["seq"], c);
  EXPECT_EQ((*env)["sessionId"], "s1");
  EXPECT_EQ((*env)["turnId"], "t1");
  EXPECT_EQ((*env)["payload"], Json::object());
  auto hello = parse_json(rows[1].envelope);
  EXPECT_FALSE(hello->contains("sessionId")) << "no session, no field";
}

TEST_F(EventLogTest, ReplayHonoursSessionAndTypesAcrossBatches) {
  for (int i = 0; i < 30; ++i) {
    log->emit(i % 3 == 0 ? "turn.started" : "message.delta", i % 2 ? "a" : "b", "", Json::object());
  }
  ReplaySource source = [&](int64_t after, size_t limit, const StreamFilter& f) {
    auto rows = store.events_after(after, limit, f.session);
    ReplayBatch batch;
    // Starting at the caller's position keeps the cursor in place when nothing is read. The limit
    // counts rows read, not rows matched, so a batch may be empty without being the last one; only
    // a short read ends the replay.
    batch.scanned_to = after;
    batch.exhausted = rows.size() < limit;
    for (auto& r : rows) {
      batch.scanned_to = r.seq;
      if (f.matches(r.type, r.session_id)) batch.events.push_back(HubEvent{r.seq, r.type, r.session_id, r.envelope});
    }
    return batch;
  };
  StreamFilter only_a_starts{"a", {"turn.started"}};
  std::vector<int64_t> got;
  int64_t cursor = 0;
  bool done = false;
  // The 30 rows come as seven batches of 4 and one of 2, and that short one stops the loop.
  while (!done) {  // small batches, as the hub would page through a long history
    auto b = source(cursor, 4, only_a_starts);
    for (auto s : seqs(b)) got.push_back(s);
    cursor = b.scanned_to;
    done = b.exhausted;
  }
  // Events i with i odd (session a) and i % 3 == 0 (turn.started): i = 3, 9, 15, 21, 27 → seq i+1.
  EXPECT_EQ(got, (std::vector<int64_t>{4, 10, 16, 22, 28}));
  EXPECT_EQ(cursor, 30) << "the cursor moves past non-matching rows too";
}

TEST_F(EventLogTest, NumberingNeverGoesBackAfterWipeOrRestart) {
  log->emit("a", "", "", Json::object());
  log->emit("b", "", "", Json::object());
  // The head must be saved before the wipe, so that a new log over the emptied store can go on
  // from 2 and hand out 3.
  log->remember_head();
  store.wipe();
  EventLog again(store);
  again.init();
  EXPECT_EQ(again.emit("c", "", "", Json::object()), 3);
}

TEST_F(EventLogTest, RetentionDropsOnlyOldEvents) {
  log->emit("new", "", "", Json::object());
  // Inserted directly because the row has to be 40 days old. Its number is higher than the new
  // event's, which shows that pruning goes by time and not by number. The LL matters: 40 days in
  // milliseconds is 3,456,000,000, too large for a 32-bit int.
  store.insert_event(1000, now_ms() - 40LL * 86400000, "", "old", "{}");
  log->prune(30);
  auto rows = store.events_after(0, 10, "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "new");
}

// An empty session or an empty type list sets no limit, and an event has to pass both tests.
TEST(StreamFilterTest, Matching) {
  struct Row {
    StreamFilter f;
    const char* type;
    const char* session;
    bool match;
  };
  const Row rows[] = {
      {{"", {}}, "x", "", true},
      {{"s", {}}, "x", "", false},  // events of no session stay out of a session's stream
      {{"s", {}}, "x", "s", true},
      {{"s", {}}, "x", "t", false},
      {{"", {"a", "b"}}, "b", "s", true},
      {{"", {"a", "b"}}, "c", "s", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.f.matches(r.type, r.session), r.match) << r.type << "/" << r.session;
}

}  // namespace
}  // namespace k27
