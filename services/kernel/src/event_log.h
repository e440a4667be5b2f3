// Every event of the kernel goes through here: it gets the next global seq, is stored, and is
// then published to the live streams, in that order, so a stream that replays from the store
// and then goes live never misses or repeats one.
#pragma once

#include <string>
#include <vector>

#include "k27/event_hub.h"
#include "k27/json_util.h"
#include "store.h"

namespace k27 {

class EventLog {
 public:
  explicit EventLog(Store& store);
  ~EventLog();

  // Picks up the numbering where the last run (or the last reset) left it.
  void init();
  int64_t emit(const std::string& type, const std::string& session_id, const std::string& turn_id, Json payload);
  EventHub& hub() { return m_hub; }
  int64_t head() const { return m_seq; }
  // Drops events older than the retention window.
  void prune(int64_t retention_days);
  // Records the current seq so numbering never goes back after the events are wiped.
  void remember_head();
  // The session's stored events as one JSON array text, oldest first.
  std::string json_array_of_session(const std::string& session_id);

 private:
  ReplayBatch replay(int64_t after_seq, size_t limit, const StreamFilter& filter);
  static gboolean commit_cb(gpointer self);

  Store& m_store;
  EventHub m_hub;
  int64_t m_seq = 0;
  guint m_commit = 0;
};

}  // namespace k27
