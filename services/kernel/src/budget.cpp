/*
 * Checks spending and turn counts against configured limits and announces when a limit is neared
 * or reached. A turn can be refused up front; its cost is booked by charge, which hands back the
 * totals from just before. Those totals must then go to announce_crossed, which compares them with
 * the current ones to find the thresholds this cost crossed.
 */
#include "budget.h"

#include <cmath>
#include <cstdio>

#include "k27/clock.h"

namespace k27 {

namespace {

std::string money(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Rounds to millionths of a dollar, so floating-point noise stays out of events: 0.1 + 0.2 is
// reported as 0.3.
double micro_round(double usd) { return std::round(usd * 1e6) / 1e6; }

}  // namespace

std::optional<Failure> BudgetGuard::refuse_turn(const std::string& sid) {
  struct Cap {
    const char* scope;
    double spent;
    std::optional<double> cap;
    bool money;
  };
  // Turn counts are widened to double so they fit the same table as money; an unset limit stays
  // unset and is skipped below.
  const auto turns_cap = [](std::optional<int64_t> cap) {
    return cap ? std::optional<double>(*cap) : std::nullopt;
  };
  const Cap caps[] = {
      {"day", m_store.spent_on(today()), m_config.daily_cap(), true},
      {"session", m_store.spent_in_session(sid), m_config.session_cap(), true},
      {"day_turns", static_cast<double>(m_store.turns_started_since(day_start_ms())),
       turns_cap(m_config.max_turns_per_day()), false},
      {"session_turns", static_cast<double>(m_store.turns_of_session(sid)), turns_cap(m_config.max_turns_per_session()),
       false},
  };
  for (const auto& c : caps) {
    // Reaching a cap is enough to refuse: with a cap of 5, 4.99 passes and 5.00 does not. The
    // table order decides which scope is reported when several are reached.
    if (!c.cap || c.spent < *c.cap) continue;
    m_events.emit("budget.exceeded", sid, "",
                  Json{{"scope", c.scope}, {"spentUsd", micro_round(c.spent)}, {"capUsd", *c.cap}});
    if (c.money)
      return Failure{402, "budget_exceeded", {{"scope", c.scope}, {"spent", money(c.spent)}, {"cap", money(*c.cap)}}};
    // Counts are turned back into integers so the text reads "20" and not "20.000000".
    return Failure{402, "turn_limit_reached",
                   {{"scope", c.scope}, {"spent", std::to_string(int64_t(c.spent))}, {"cap", std::to_string(int64_t(*c.cap))}}};
  }
  return std::nullopt;
}

BudgetGuard::Spent BudgetGuard::charge(const std::string& turn_id, const std::string& sid,
                                       const std::string& account_id, double cost) {
  // Must be read before add_usage; afterwards the totals would include this cost and no crossing
  // could be seen.
  Spent before{m_store.spent_in_session(sid), m_store.spent_on(today())};
  m_store.add_usage(turn_id, sid, account_id, today(), now_ms(), cost);
  return before;
}

void BudgetGuard::announce_crossed(const std::string& sid, const Spent& before) {
  struct Cap {
    const char* scope;
    double before;
    double after;
    double cap;
  };
  const Cap caps[] = {
      {"day", before.day, m_store.spent_on(today()), m_config.daily_cap()},
      {"session", before.session, m_store.spent_in_session(sid), m_config.session_cap()},
  };
  for (const auto& c : caps) {
    Json payload = {{"scope", c.scope}, {"spentUsd", micro_round(c.after)}, {"capUsd", c.cap}};
    // Each threshold is announced only by the charge that crosses it. With a cap of 10, going from
    // 7.5 to 8.2 warns, 9 to 10.5 reports the cap as exceeded, and 10.5 to 11 says nothing. A jump
    // from 7 to 11 crosses both but sends only the stronger event.
    if (c.before < c.cap && c.after >= c.cap) m_events.emit("budget.exceeded", sid, "", payload);
    else if (c.before < 0.8 * c.cap && c.after >= 0.8 * c.cap) m_events.emit("budget.warning", sid, "", payload);
  }
}

}  // namespace k27
