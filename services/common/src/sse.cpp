/*
 * Formats server-sent events and runs one event stream over an Exchange. send() either passes a
 * frame on at once or parks it in m_delayed until it is due; frames then gather in m_out, and a
 * single main loop callback writes them together. The stream ends through close(), a client hangup
 * or a backlog that grows too large, and notify_closed() tells the owner once. The GLib callbacks
 * hold a plain pointer to the stream, so their sources must be removed before it is destroyed.
 */
#include "k27/sse.h"

#include <sys/socket.h>

#include <cerrno>

namespace k27 {

// Data is split at line breaks into one "data:" line each, so "a\r\nb" becomes "data: a" and
// "data: b", which the client joins again. The event name is copied as it is and must not contain
// a line break.
std::string sse_frame(std::string_view event, int64_t id, std::string_view data) {
  std::string out;
  out.reserve(data.size() + event.size() + 32);
  out += "event: ";
  out += event;
  out += "\nid: ";
  out += std::to_string(id);
  out += '\n';
  size_t start = 0;
  while (true) {
    size_t end = data.find_first_of("\r\n", start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    // Tested after writing, so empty data still yields one "data:" line; clients discard an event
    // that has none.
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
  }
  // The blank line ends the event; clients deliver nothing before they see it.
  out += '\n';
  return out;
}

// Clients ignore lines that start with a colon, so this produces traffic without an event.
std::string sse_comment(std::string_view text) {
  std::string out = ": ";
  out += text;
  out += "\n\n";
  return out;
}

SseStream::SseStream(std::shared_ptr<Exchange> exchange, int retry_ms, unsigned heartbeat_sec)
    : m_exchange(std::move(exchange)) {
  m_exchange->begin_stream(200, "text/event-stream; charset=utf-8",
                           {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}});
  // Tells the client how long to wait before it reconnects.
  m_exchange->write("retry: " + std::to_string(retry_ms) + "\n\n");
  m_heartbeat = g_timeout_add_seconds(heartbeat_sec, &SseStream::heartbeat_cb, this);
  m_exchange->on_finished([this] { notify_closed(); });
  // A client that goes away sends nothing more; without watching for it, the stream would only
  // notice on a failed write, up to two heartbeats later, and count as a subscriber until then.
  if (GSocket* socket = soup_server_message_get_socket(m_exchange->message())) {
    GSource* source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(&SseStream::hangup_cb)), this,
                          nullptr);
    m_hangup = g_source_attach(source, nullptr);
    // The main context holds its own reference after attaching, so this one is released.
    g_source_unref(source);
  }
}

gboolean SseStream::hangup_cb(GSocket* socket, GIOCondition, gpointer self) {
  auto* s = static_cast<SseStream*>(self);
  char byte;
  // Peeking leaves the byte in the socket for the server to read, and MSG_DONTWAIT keeps the main
  // loop from blocking. A result of 0 means the client has closed its side.
  ssize_t n = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
  // Cleared before close(), which can lead to notify_closed(): the return value already removes
  // this source, so its id must not be removed a second time.
  s->m_hangup = 0;
  // Bytes from the client are not expected on an event stream; leave them to the server.
  if (n > 0) return G_SOURCE_REMOVE;
  s->close();
  return G_SOURCE_REMOVE;
}

SseStream::~SseStream() {
  // A source left behind would call into freed memory.
  if (m_hangup) g_source_remove(m_hangup);
  if (m_heartbeat) g_source_remove(m_heartbeat);
  if (m_flush) g_source_remove(m_flush);
  if (m_write) g_source_remove(m_write);
}

void SseStream::notify_closed() {
  // The guard makes the owner's callback run at most once.
  if (m_notified) return;
  m_notified = true;
  m_closed = true;
  if (m_hangup) g_source_remove(m_hangup);
  m_hangup = 0;
  if (m_heartbeat) g_source_remove(m_heartbeat);
  m_heartbeat = 0;
  if (m_flush) g_source_remove(m_flush);
  m_flush = 0;
  if (m_write) g_source_remove(m_write);
  m_write = 0;
  m_delayed.clear();
  m_out.clear();
  // The owner may destroy this stream from the callback: nothing may touch members afterwards.
  auto cb = std::move(m_on_closed);
  if (cb) cb();
}

gboolean SseStream::heartbeat_cb(gpointer self) {
  auto* s = static_cast<SseStream*>(self);
  // Bypasses the delay queue, so a keepalive can go out ahead of frames that are still waiting.
  s->write_now(sse_comment("keepalive"));
  return G_SOURCE_CONTINUE;
}

void SseStream::send(std::string frame) {
  if (closed()) return;
  // If the delay drops to 0 while frames are waiting, a new frame still queues behind them, which
  // keeps the order.
  if (m_delay_ms == 0 && m_delayed.empty()) {
    write_now(frame);
    return;
  }
  m_delayed.emplace_back(g_get_monotonic_time() + int64_t(m_delay_ms) * 1000, std::move(frame));
  schedule_flush();
}

void SseStream::schedule_flush() {
  // One timer serves the whole queue and is set for its first frame.
  if (m_flush || m_delayed.empty()) return;
  int64_t wait_us = m_delayed.front().first - g_get_monotonic_time();
  // Rounds up, so 1500 microseconds become 2 ms; rounding down would wake the timer before the
  // frame is due.
  guint ms = wait_us <= 0 ? 0 : static_cast<guint>((wait_us + 999) / 1000);
  m_flush = g_timeout_add(ms, &SseStream::flush_cb, this);
}

gboolean SseStream::flush_cb(gpointer self) {
  auto* s = static_cast<SseStream*>(self);
  // Cleared first so that schedule_flush() can set a new timer for the frames that remain.
  s->m_flush = 0;
  int64_t now = g_get_monotonic_time();
  // Stops at the first frame that is not yet due, even if a later one is, so frames leave in the
  // order they were sent.
  while (!s->m_delayed.empty() && s->m_delayed.front().first <= now && !s->closed()) {
    std::string frame = std::move(s->m_delayed.front().second);
    s->m_delayed.pop_front();
    s->write_now(frame);
  }
  if (!s->closed()) s->schedule_flush();
  return G_SOURCE_REMOVE;
}

void SseStream::write_now(std::string_view frame) {
  if (closed()) return;
  m_out.append(frame);
  // Frames added before the callback runs share one write.
  if (!m_write) m_write = g_idle_add_full(G_PRIORITY_DEFAULT, &SseStream::write_cb, this, nullptr);
}

gboolean SseStream::write_cb(gpointer self) {
  auto* s = static_cast<SseStream*>(self);
  // Cleared before writing, because write_out() may call close(), which removes any source still
  // recorded here.
  s->m_write = 0;
  s->write_out();
  return G_SOURCE_REMOVE;
}

void SseStream::write_out() {
  if (m_out.empty() || closed()) return;
  // A client that reads too slowly is cut off so that its unsent data cannot grow without bound.
  // The batch is dropped first, so close() does not try to write it.
  if (m_exchange->pending_bytes() > k_max_pending_bytes) {
    m_out.clear();
    close();
    return;
  }
  m_exchange->write(m_out);
  m_out.clear();
}

void SseStream::close() {
  if (m_closed) return;
  // Frames still waiting in m_out get a last write, unless the exchange has finished or the
  // backlog is over the limit. Frames in m_delayed are not sent.
  if (!m_out.empty() && !m_exchange->finished() && m_exchange->pending_bytes() <= k_max_pending_bytes)
    m_exchange->write(m_out);
  m_out.clear();
  if (m_write) g_source_remove(m_write);
  m_write = 0;
  // Set before end_stream(), so a nested close() returns at once. end_stream() comes last because
  // the finish callback may let the owner destroy this stream.
  m_closed = true;
  m_exchange->end_stream();
}

}  // namespace k27
