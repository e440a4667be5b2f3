// The server-sent event writer: frame formatting, the retry hint, comment heartbeats, an optional
// delivery delay (for tests of slow links) and a cap on unsent bytes. Frames sent during one
// main-loop turn leave as one chunk, so a burst costs one write instead of one per event. A subscriber that falls that
// far behind is cut off; it reconnects with Last-Event-ID and catches up from the store.
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "k27/exchange.h"

namespace k27 {

// "event: <event>\nid: <id>\ndata: …\n\n"; a data text with line breaks becomes several data
// lines (CR, LF and CRLF all count), so a reader reassembles it exactly.
std::string sse_frame(std::string_view event, int64_t id, std::string_view data);
std::string sse_comment(std::string_view text);

class SseStream {
 public:
  static constexpr size_t k_max_pending_bytes = 8u << 20;

  SseStream(std::shared_ptr<Exchange> exchange, int retry_ms, unsigned heartbeat_sec);
  ~SseStream();
  SseStream(const SseStream&) = delete;
  SseStream& operator=(const SseStream&) = delete;

  void send(std::string frame);
  void close();
  bool closed() const { return m_closed || m_exchange->finished(); }
  // Bytes accepted but not yet on the wire.
  size_t backlog() const { return m_exchange->pending_bytes() + m_out.size(); }
  void set_delay_ms(int ms) { m_delay_ms = ms < 0 ? 0 : ms; }
  // Runs once, when the connection ends for whatever reason.
  void on_closed(std::function<void()> callback) { m_on_closed = std::move(callback); }

 private:
  static gboolean heartbeat_cb(gpointer self);
  static gboolean hangup_cb(GSocket* socket, GIOCondition condition, gpointer self);
  static gboolean flush_cb(gpointer self);
  static gboolean write_cb(gpointer self);
  void write_now(std::string_view frame);
  void write_out();
  void schedule_flush();
  void notify_closed();

  std::shared_ptr<Exchange> m_exchange;
  guint m_heartbeat = 0;
  guint m_hangup = 0;
  guint m_flush = 0;
  guint m_write = 0;
  std::string m_out;  // frames of this main-loop turn, written as one chunk
  int m_delay_ms = 0;
  bool m_closed = false;
  bool m_notified = false;
  std::deque<std::pair<int64_t, std::string>> m_delayed;  // due time (monotonic µs), frame
  std::function<void()> m_on_closed;
};

}  // namespace k27
