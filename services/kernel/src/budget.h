// The spending and turn caps of the config. A turn is refused once a cap is reached (402, and
// `budget.exceeded` on the stream); a charge that crosses 80 % or 100 % of a money cap is
// announced as `budget.warning` or `budget.exceeded`.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "event_log.h"
#include "outcome.h"
#include "store.h"

namespace k27 {

class BudgetGuard {
 public:
  BudgetGuard(Store& store, const ConfigStore& config, EventLog& events)
      : m_store(store), m_config(config), m_events(events) {}

  // What the session and the day had spent before a charge.
  struct Spent {
    double session = 0;
    double day = 0;
  };

  // The first cap already reached refuses a new turn of the session.
  std::optional<Failure> refuse_turn(const std::string& session_id);
  // Adds a finished turn's cost to today's usage.
  Spent charge(const std::string& turn_id, const std::string& session_id, const std::string& account_id, double cost);
  // Announces the money caps that the last charge crossed.
  void announce_crossed(const std::string& session_id, const Spent& before);

 private:
  Store& m_store;
  const ConfigStore& m_config;
  EventLog& m_events;
};

}  // namespace k27
