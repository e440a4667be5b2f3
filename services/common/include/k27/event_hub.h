// Fan-out of numbered events to filtered stream subscribers. A subscriber that asks for history
// is first fed from the store in batches (one main-loop turn each, so a long replay does not
// stall the server), then switches to live delivery; because every event is stored before it is
// published, the switch loses nothing and repeats nothing.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "k27/sse.h"

namespace k27 {

struct HubEvent {
  int64_t seq = 0;
  std::string type;
  std::string session_id;
  std::string frame;  // the ready SSE frame
};

struct StreamFilter {
  std::string session;             // empty: every session, and events of no session
  std::vector<std::string> types;  // empty: every type
  bool matches(const std::string& type, const std::string& session_id) const;
};

// One read of the store: up to `limit` stored events after `after_seq` were looked at; those
// matching the filter come back framed. `scanned_to` is the last seq looked at; `exhausted` says
// the store had nothing further.
struct ReplayBatch {
  std::vector<HubEvent> events;
  int64_t scanned_to = 0;
  bool exhausted = true;
};
using ReplaySource = std::function<ReplayBatch(int64_t after_seq, size_t limit, const StreamFilter&)>;

class EventHub {
 public:
  static constexpr size_t k_replay_batch = 1000;
  // A replay waits while this much is still unsent to a slow reader, instead of piling up.
  static constexpr size_t k_replay_backlog = 1u << 20;

  explicit EventHub(ReplaySource source) : m_source(std::move(source)) {}
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // after_seq given: history after it, then live events; nothing: live events only.
  void subscribe(std::unique_ptr<SseStream> stream, StreamFilter filter, std::optional<int64_t> after_seq);
  void publish(const HubEvent& event);
  // Ends every open stream, as a broken link would.
  void drop_all();
  // Delays delivery on every current and future stream.
  void set_delay_ms(int ms);
  size_t size() const { return m_subs.size(); }

 private:
  struct Subscriber {
    std::unique_ptr<SseStream> stream;
    StreamFilter filter;
    int64_t cursor = 0;  // last seq delivered or passed over
    bool live = false;
    guint replay_source = 0;
  };
  static gboolean replay_cb(gpointer data);
  void schedule_replay(int id, guint delay_ms);
  void replay_step(int id);
  void remove_later(int id);
  static gboolean reap_cb(gpointer self);

  ReplaySource m_source;
  std::map<int, std::unique_ptr<Subscriber>> m_subs;
  std::vector<int> m_dead;
  guint m_reap = 0;
  int m_next_id = 1;
  int m_delay_ms = 0;
};

}  // namespace k27
