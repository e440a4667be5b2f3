/*
 * Keeps a table of subscribers by id and feeds each through its cursor, the last seq it has dealt
 * with. A replaying subscriber is advanced by its own main-loop source, which reads the store
 * until it is exhausted and then marks the subscriber live; publish() passes over it until then.
 * Closed streams only queue their id, and an idle callback erases them, so the table keeps its
 * entries while it is being walked.
 */
#include "k27/event_hub.h"

#include <algorithm>

namespace k27 {

bool StreamFilter::matches(const std::string& type, const std::string& session_id) const {
  if (!session.empty() && session != session_id) return false;
  if (!types.empty() && std::find(types.begin(), types.end(), type) == types.end()) return false;
  return true;
}

namespace {
struct ReplayTicket {
  EventHub* hub;
  int id;
};
}  // namespace

EventHub::~EventHub() {
  if (m_reap) g_source_remove(m_reap);
  for (auto& [id, sub] : m_subs) {
    if (sub->replay_source) g_source_remove(sub->replay_source);
    // Clears the callback that captures this hub, so a stream ending during teardown cannot call
    // remove_later().
    sub->stream->on_closed(nullptr);
  }
}

void EventHub::subscribe(std::unique_ptr<SseStream> stream, StreamFilter filter, std::optional<int64_t> after_seq) {
  int id = m_next_id++;
  auto sub = std::make_unique<Subscriber>();
  sub->stream = std::move(stream);
  sub->filter = std::move(filter);
  sub->stream->set_delay_ms(m_delay_ms);
  sub->stream->on_closed([this, id] { remove_later(id); });
  const bool replay = after_seq.has_value();
  if (replay) sub->cursor = *after_seq;
  else sub->live = true;
  m_subs.emplace(id, std::move(sub));
  if (replay) schedule_replay(id, 0);
}

// The source owns the ticket and frees it through destroy. The ticket holds an id, not a pointer,
// because the subscriber may be gone when it fires.
void EventHub::schedule_replay(int id, guint delay_ms) {
  auto& sub = *m_subs.at(id);
  auto* ticket = new ReplayTicket{this, id};
  auto destroy = [](gpointer p) { delete static_cast<ReplayTicket*>(p); };
  sub.replay_source = delay_ms == 0
                          ? g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &EventHub::replay_cb, ticket, destroy)
                          : g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, delay_ms, &EventHub::replay_cb, ticket, destroy);
}

gboolean EventHub::replay_cb(gpointer data) {
  auto* t = static_cast<ReplayTicket*>(data);
  auto it = t->hub->m_subs.find(t->id);
  if (it == t->hub->m_subs.end()) return G_SOURCE_REMOVE;
  if (it->second->stream->backlog() > k_replay_backlog && !it->second->stream->closed()) {
    // Let a slow reader drain before reading more history for it.
    t->hub->schedule_replay(t->id, 20);
    // replay_source already names the new timer, so it must not be zeroed here.
    return G_SOURCE_REMOVE;
  }
  t->hub->replay_step(t->id);
  auto again = t->hub->m_subs.find(t->id);
  if (again == t->hub->m_subs.end() || again->second->live || again->second->stream->closed()) {
    // Returning REMOVE ends this source; a stale id would make reap_cb() or the destructor remove
    // it again.
    if (again != t->hub->m_subs.end()) again->second->replay_source = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void EventHub::replay_step(int id) {
  auto& sub = *m_subs.at(id);
  if (sub.stream->closed()) return;
  auto batch = m_source(sub.cursor, k_replay_batch, sub.filter);
  std::string chunk;
  for (const auto& e : batch.events) chunk += e.frame;
  // Moves on even when no event matched the filter; otherwise the next batch would scan the same
  // rows again.
  if (batch.scanned_to > sub.cursor) sub.cursor = batch.scanned_to;
  if (!chunk.empty()) sub.stream->send(std::move(chunk));
  // The store has nothing newer: from now on publish() feeds this one.
  if (batch.exhausted) sub.live = true;
}

void EventHub::publish(const HubEvent& event) {
  for (auto& [id, sub] : m_subs) {
    if (!sub->live || sub->stream->closed()) continue;
    // Skips what the replay already covered: with the cursor at 1500, event 1500 is dropped and
    // 1501 goes out. The cursor also advances for events the filter rejects.
    if (event.seq <= sub->cursor) continue;
    sub->cursor = event.seq;
    if (sub->filter.matches(event.type, event.session_id)) sub->stream->send(event.frame);
  }
}

void EventHub::drop_all() {
  for (auto& [id, sub] : m_subs) sub->stream->close();
}

void EventHub::set_delay_ms(int ms) {
  m_delay_ms = ms;
  for (auto& [id, sub] : m_subs) sub->stream->set_delay_ms(ms);
}

void EventHub::remove_later(int id) {
  // Called from inside the stream's own callback: destroy it from a fresh main-loop turn.
  m_dead.push_back(id);
  if (!m_reap) m_reap = g_idle_add(&EventHub::reap_cb, this);
}

gboolean EventHub::reap_cb(gpointer self) {
  auto* hub = static_cast<EventHub*>(self);
  // Cleared first, since this source ends on return and a later remove_later() must be able to
  // schedule a new one.
  hub->m_reap = 0;
  for (int id : hub->m_dead) {
    auto it = hub->m_subs.find(id);
    if (it == hub->m_subs.end()) continue;
    if (it->second->replay_source) g_source_remove(it->second->replay_source);
    hub->m_subs.erase(it);
  }
  hub->m_dead.clear();
  return G_SOURCE_REMOVE;
}

}  // namespace k27
