/*
 * Numbers each event, writes it to the store and hands it to the hub as a ready SSE frame. Commits
 * are put off to an idle callback on the main loop, so a burst of events shares one commit. The
 * hub reads older events back through replay(), which builds the same frames from the stored text.
 * init() must run before the first emit() or prune(), because both rely on the current seq.
 */
#include "event_log.h"

#include <cstdio>

#include "k27/clock.h"
#include "k27/sse.h"

namespace k27 {

EventLog::EventLog(Store& store)
    : m_store(store),
      m_hub([this](int64_t after, size_t limit, const StreamFilter& f) { return replay(after, limit, f); }) {}

EventLog::~EventLog() {
  // The idle source points at this object, so it is removed first; the events still waiting are
  // then committed directly.
  if (m_commit) g_source_remove(m_commit);
  m_store.commit_batch();
}

gboolean EventLog::commit_cb(gpointer self) {
  auto* log = static_cast<EventLog*>(self);
  // Cleared so that the next emit() schedules a new commit.
  log->m_commit = 0;
  log->m_store.commit_batch();
  return G_SOURCE_REMOVE;
}

void EventLog::init() {
  int64_t stored = m_store.max_seq();
  int64_t remembered = 0;
  if (auto v = m_store.meta("last_seq")) remembered = std::strtoll(v->c_str(), nullptr, 10);
  // The larger one wins: with an emptied table and a remembered 420, the next event is 421, not 1.
  m_seq = stored > remembered ? stored : remembered;
}

int64_t EventLog::emit(const std::string& type, const std::string& session_id, const std::string& turn_id,
                       Json payload) {
  const int64_t seq = ++m_seq;
  const int64_t ts = now_ms();
  Json envelope = {{"seq", seq}, {"ts", ts}};
  if (!session_id.empty()) envelope["sessionId"] = session_id;
  if (!turn_id.empty()) envelope["turnId"] = turn_id;
  envelope["type"] = type;
  envelope["payload"] = payload.is_object() ? std::move(payload) : Json::object();
  std::string text = dump_json(envelope);
  // A failed insert is only reported: the event still goes out live and its seq stays used.
  if (!m_store.insert_event(seq, ts, session_id, type, text)) {
    std::fprintf(stderr, "k27-kernel: cannot store event %lld\n", static_cast<long long>(seq));
  }
  if (!m_commit) m_commit = g_idle_add_full(G_PRIORITY_DEFAULT, &EventLog::commit_cb, this, nullptr);
  m_hub.publish(HubEvent{seq, type, session_id, sse_frame(type, seq, text)});
  return seq;
}

ReplayBatch EventLog::replay(int64_t after_seq, size_t limit, const StreamFilter& filter) {
  ReplayBatch batch;
  batch.scanned_to = after_seq;
  auto rows = m_store.events_after(after_seq, limit, filter.session);
  batch.exhausted = rows.size() < limit;
  for (auto& row : rows) {
    // Moved forward before the filter, so a batch whose rows are all filtered out still makes
    // progress and the next read starts after them.
    batch.scanned_to = row.seq;
    if (!filter.matches(row.type, row.session_id)) continue;
    batch.events.push_back(HubEvent{row.seq, row.type, row.session_id, sse_frame(row.type, row.seq, row.envelope)});
  }
  return batch;
}

void EventLog::prune(int64_t retention_days) {
  // Saved first, since pruning may delete the row with the highest seq.
  remember_head();
  m_store.prune_events_before(now_ms() - retention_days * 86400000LL);
}

void EventLog::remember_head() {
  m_store.set_meta("last_seq", std::to_string(m_seq));
  m_store.commit_batch();
}

std::string EventLog::json_array_of_session(const std::string& session_id) {
  // The stored envelopes are already the JSON the kernel sent; they are joined as they are,
  // which keeps a long session's export from parsing and writing every event again.
  std::string out = "[";
  int64_t after = 0;
  bool first = true;
  while (true) {
    auto rows = m_store.events_after(after, 2000, session_id);
    for (auto& row : rows) {
      // Moved on even for a skipped row, so the next page can't read it again. A session of 4500
      // events takes pages of 2000, 2000 and 500, and the short page ends the loop.
      after = row.seq;
      if (row.envelope.empty()) continue;
      if (!first) out += ',';
      out += row.envelope;
      first = false;
    }
    if (rows.size() < 2000) break;
  }
  out += ']';
  return out;
}

}  // namespace k27
