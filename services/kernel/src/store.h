// The kernel's database: sessions, turns, approvals, events, accounts, connections, usage and a
// small key/value table. Records are kept as their JSON wire form next to the columns queried.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"
#include "k27/sqlite_db.h"

namespace k27 {

struct StoredEvent {
  int64_t seq;
  std::string type;
  std::string session_id;
  std::string envelope;  // the event envelope as JSON text
};

struct UsageRow {
  std::string account_id;
  double cost_usd;
  int64_t turns;
};

class Store {
 public:
  ~Store();
  bool open(const std::string& path, std::string& error);

  // Events written in one main-loop turn share one transaction: a burst of text pieces costs one
  // commit instead of one per piece. The event log commits at the end of the turn.
  void begin_batch();
  void commit_batch();

  // Records kept whole (sessions, turns, approvals, accounts, connections).
  bool put(const char* table, const std::string& id, int64_t time, const Json& record,
           const std::string& session_id = {});
  bool remove(const char* table, const std::string& id);
  std::vector<Json> all(const char* table);
  std::vector<Json> of_session(const char* table, const std::string& session_id);
  bool purge_session(const std::string& session_id);

  bool insert_event(int64_t seq, int64_t ts, const std::string& session_id, const std::string& type,
                    const std::string& envelope);
  std::vector<StoredEvent> events_after(int64_t after_seq, size_t limit, const std::string& session_id);
  int64_t max_seq();
  int64_t prune_events_before(int64_t ts);

  bool add_usage(const std::string& turn_id, const std::string& session_id, const std::string& account_id,
                 const std::string& day, int64_t ts, double cost);
  double spent_on(const std::string& day);
  double spent_in_session(const std::string& session_id);
  std::vector<UsageRow> usage_rows(const std::string& day);
  int64_t turns_started_since(int64_t ts);
  int64_t turns_of_session(const std::string& session_id);

  std::optional<std::string> meta(const std::string& key);
  bool set_meta(const std::string& key, const std::string& value);

  bool wipe();
  Db& db() { return *m_db; }

 private:
  std::unique_ptr<Db> m_db;
  bool m_in_batch = false;
};

}  // namespace k27
