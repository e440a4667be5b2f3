// The caps on spending and turns, against a real store and event log.
#include <gtest/gtest.h>

#include "budget.h"
#include "k27/clock.h"
#include "temp_dir.h"

namespace k27 {
namespace {

// Each test gets its own directory, store, log, config and guard. Members are destroyed in reverse
// order of declaration, so the guard goes before the objects it was built from, and the directory
// goes last, after the store whose file lies in it.
class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(store.open(dir.path() + "/k.db", error)) << error;
    log = std::make_unique<EventLog>(store);
    log->init();
    config = std::make_unique<ConfigStore>(dir.path() + "/config.json");
    guard = std::make_unique<BudgetGuard>(store, *config, *log);
  }
  // ASSERT_TRUE leaves only this helper when the change is rejected; the calling test is marked
  // failed but runs on.
  void set_budget(const Json& budget) { ASSERT_TRUE(config->apply(Json{{"budget", budget}}, ConfigSource::Application).ok) << budget; }
  // Books the cost under today's date. The counter is shared with start_turns and survives a wipe,
  // so one test never uses an id twice.
  void spend(const std::string& sid, double cost) {
    store.add_usage("t" + std::to_string(++m_turns), sid, "demo", today(), now_ms(), cost);
  }
  // Files turn records without any cost, which lets the turn caps be tested apart from the money
  // caps.
  void start_turns(const std::string& sid, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string tid = "t" + std::to_string(++m_turns);
      store.put("turns", tid, now_ms(), Json{{"id", tid}, {"sessionId", sid}}, sid);
    }
  }
  // "type:scope" of the session's events, in order.
  std::vector<std::string> announced(const std::string& sid) {
    std::vector<std::string> out;
    for (const auto& e : store.events_after(0, 100, sid))
      out.push_back(e.type + ":" + parse_json(e.envelope).value()["payload"].value("scope", ""));
    return out;
  }
  test::TempDir dir;
  Store store;
  std::unique_ptr<EventLog> log;
  std::unique_ptr<ConfigStore> config;
  std::unique_ptr<BudgetGuard> guard;
  int m_turns = 0;
};

TEST_F(BudgetTest, ARefusedTurnNamesTheFirstCapReached) {
  struct Row {
    const char* name;
    Json budget;
    double spent_here, spent_elsewhere;
    int turns_here, turns_elsewhere;
    std::string code, scope, spent, cap;  // code empty: the turn may start
  };
  // A cap counts as reached at equality. In the third row s1 has spent only 0.5 of its 2, but 0.5
  // + 4.5 makes the day's 5.00, so the day refuses.
  const Row rows[] = {
      {"under every cap", {{"dailyUsd", 5}, {"sessionUsd", 2}}, 1.99, 2, 3, 3, "", "", "", ""},
      {"session cap reached exactly", {{"dailyUsd", 5}, {"sessionUsd", 2}}, 2, 0, 0, 0,
       "budget_exceeded", "session", "2.00", "2.00"},
      {"other sessions used up the day", {{"dailyUsd", 5}, {"sessionUsd", 2}}, 0.5, 4.5, 0, 0,
       "budget_exceeded", "day", "5.00", "5.00"},
      {"the day is checked before the session", {{"dailyUsd", 1}, {"sessionUsd", 1}}, 1.5, 0, 0, 0,
       "budget_exceeded", "day", "1.50", "1.00"},
      {"turns of the day, across sessions", {{"maxTurnsPerDay", 4}, {"maxTurnsPerSession", 9}}, 0, 0, 1, 3,
       "turn_limit_reached", "day_turns", "4", "4"},
      {"turns of this session only", {{"maxTurnsPerDay", 9}, {"maxTurnsPerSession", 2}}, 0, 0, 2, 5,
       "turn_limit_reached", "session_turns", "2", "2"},
      {"no turn cap unless configured", Json::object(), 0, 0, 40, 40, "", "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the usage, turns and events of the previous row, then its caps, because a row lists
    // only the caps it needs.
    ASSERT_TRUE(store.wipe());
    config->reset();
    set_budget(r.budget);
    spend("s1", r.spent_here);
    spend("s2", r.spent_elsewhere);
    start_turns("s1", r.turns_here);
    start_turns("s2", r.turns_elsewhere);

    auto refused = guard->refuse_turn("s1");
    if (r.code.empty()) {
      EXPECT_FALSE(refused) << refused->code;
      EXPECT_TRUE(announced("s1").empty());
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 402);
    EXPECT_EQ(refused->code, r.code);
    EXPECT_EQ(refused->vars.at("scope"), r.scope);
    EXPECT_EQ(refused->vars.at("spent"), r.spent);
    EXPECT_EQ(refused->vars.at("cap"), r.cap);
    // The refusal itself logs one event, filed under the session that asked even when the day's
    // cap is the one reached.
    EXPECT_EQ(announced("s1"), std::vector<std::string>{"budget.exceeded:" + r.scope});
  }
}

// charge returns the totals from before the cost was added, and announce_crossed needs them to
// tell a line just crossed from one crossed earlier. From 0.5, a cost of 0.35 gives 0.85 and
// passes 0.8; from 0.85, another 0.1 gives 0.95 and passes nothing, so there is no second warning.
TEST_F(BudgetTest, AChargeAnnouncesOnlyTheThresholdItCrosses) {
  struct Row {
    const char* name;
    double before, cost;
    std::vector<std::string> events;
  };
  // Session cap 1, daily cap 10: the session's thresholds are 0.8 and 1.
  const Row rows[] = {
      {"below the warning line", 0, 0.5, {}},
      {"crosses 80 %", 0.5, 0.35, {"budget.warning:session"}},
      {"already warned", 0.85, 0.1, {}},
      {"reaches the cap", 0.85, 0.15, {"budget.exceeded:session"}},
      {"jumps over both lines: only the cap", 0, 1.2, {"budget.exceeded:session"}},
      {"already over", 1.2, 0.3, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(store.wipe());
    config->reset();
    set_budget({{"dailyUsd", 10}, {"sessionUsd", 1}});
    spend("s1", r.before);
    auto before = guard->charge("turn", "s1", "demo", r.cost);
    EXPECT_DOUBLE_EQ(before.session, r.before);
    EXPECT_NEAR(store.spent_in_session("s1"), r.before + r.cost, 1e-9);
    guard->announce_crossed("s1", before);
    EXPECT_EQ(announced("s1"), r.events);
  }

  // Now the day's line: 0.7 from s2 plus 0.15 from s1 is 0.85 of a daily cap of 1, while s1 alone
  // is far below its 5. The warning goes to s1, whose charge crossed the line.
  ASSERT_TRUE(store.wipe());
  set_budget({{"dailyUsd", 1}, {"sessionUsd", 5}});
  spend("s2", 0.7);
  auto before = guard->charge("turn", "s1", "demo", 0.15);
  EXPECT_DOUBLE_EQ(before.day, 0.7) << "the day counts every session";
  guard->announce_crossed("s1", before);
  EXPECT_EQ(announced("s1"), std::vector<std::string>{"budget.warning:day"});
}

}  // namespace
}  // namespace k27
