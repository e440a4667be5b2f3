/*
 * Keeps one WebSocket to the central service and replays the requests arriving on it against the
 * local API. A text frame opens, ends or cancels a request and binary frames add to its body;
 * nothing is sent until "end" arrives, after which sent_cb passes on the status and headers and
 * read_cb loops over the body. m_upstreams holds the live requests, and losing the connection
 * cancels them all before a retry is scheduled. The callbacks are asynchronous and can run after
 * stop(), so each checks for cancellation before it touches the link.
 */
#include "relay_link.h"

#include <algorithm>
#include <cstdio>

#include "k27/relay_frames.h"

namespace k27 {

namespace {
constexpr int k_first_pause_ms = 500;
constexpr int k_longest_pause_ms = 30000;
constexpr gsize k_read_size = 16 * 1024;

// What the connect callback needs; it holds its own references, so a stopped link is not touched.
struct PendingConnect {
  // Valid only while the cancellable is not cancelled: stop(), which the destructor calls, cancels
  // it before the link goes away.
  RelayLink* link;
  GCancellable* cancellable;
  SoupMessage* msg;
};

// Trailing slashes are removed before the link path is added, and https maps to wss, http to ws;
// any other scheme is left as it is.
std::string websocket_url(const std::string& http_url) {
  std::string base = http_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.rfind("https://", 0) == 0) base = "wss://" + base.substr(8);
  else if (base.rfind("http://", 0) == 0) base = "ws://" + base.substr(7);
  return base + relay::k_link_path;
}
}  // namespace

// One relayed request: built from the central's frames, then sent to this kernel's own API.
struct RelayLink::Upstream {
  RelayLink* link = nullptr;
  uint32_t id = 0;
  bool cancelled = false;  // the browser left, the link closed or the kernel is stopping
  std::string method, path, query;
  Json headers;
  std::string body;
  GCancellable* cancellable = g_cancellable_new();
  // Null while the request is still being collected. Once set, a send is under way and its
  // callback frees the object; until then, whoever removes it from the map must delete it.
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  ~Upstream() {
    if (stream) g_object_unref(stream);
    if (msg) g_object_unref(msg);
    g_object_unref(cancellable);
  }
  // The flag is needed besides the cancellable, because an operation may already have finished
  // when the cancel comes, and its callback must still know not to use the link.
  void cancel() {
    cancelled = true;
    g_cancellable_cancel(cancellable);
  }
};

RelayLink::RelayLink(SoupSession* session, std::function<uint16_t()> api_port, std::string kernel_token)
    : m_session(SOUP_SESSION(g_object_ref(session))), m_api_port(std::move(api_port)),
      m_kernel_token(std::move(kernel_token)) {}

RelayLink::~RelayLink() {
  stop();
  g_object_unref(m_session);
}

void RelayLink::start(const std::string& central_url, const std::string& machine_token) {
  // Drops any earlier link, timer and requests, so start() can be called again with another
  // address or credential.
  stop();
  m_url = central_url;
  m_machine_token = machine_token;
  m_running = true;
  m_failures = 0;
  connect();
}

void RelayLink::stop() {
  m_running = false;
  if (m_retry) g_source_remove(m_retry);
  m_retry = 0;
  if (m_connecting) {
    g_cancellable_cancel(m_connecting);  // its callback sees the cancel and touches nothing
    g_clear_object(&m_connecting);
  }
  if (m_conn) {
    SoupWebsocketConnection* conn = m_conn;
    // The handlers are disconnected before the close, so closed_cb does not run for a deliberate
    // stop. The local copy is kept because this call clears m_conn.
    detached();
    if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(conn);
  }
  cancel_all();
}

void RelayLink::connect() {
  // Allows one connection or one attempt at a time.
  if (!m_running || m_conn || m_connecting) return;
  SoupMessage* msg = soup_message_new("GET", websocket_url(m_url).c_str());
  if (!msg) {
    std::fprintf(stderr, "k27-kernel: relay: the central service's address is not a URL\n");
    // The same address would fail again on each retry, so the link gives up until the next
    // start().
    m_running = false;
    return;
  }
  soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                               ("Bearer " + m_machine_token).c_str());
  g_signal_connect(msg, "network-event",
                   G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer) {
                     // At this event the stream is still the plain socket connection, before any
                     // TLS layer wraps it, so the socket can be reached directly.
                     if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(connection)) {
                       relay::send_at_once(g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection)));
                     }
                   }),
                   nullptr);
  m_connecting = g_cancellable_new();
  // The callback gets its own reference to the cancellable, since stop() releases the link's, and
  // takes over the one reference to the message.
  auto* pending = new PendingConnect{this, G_CANCELLABLE(g_object_ref(m_connecting)), msg};
  soup_session_websocket_connect_async(m_session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, m_connecting,
                                       &RelayLink::connect_cb, pending);
}

void RelayLink::connect_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingConnect*>(data);
  GError* error = nullptr;
  SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  const bool cancelled = g_cancellable_is_cancelled(pending->cancellable);
  const guint status = soup_message_get_status(pending->msg);
  RelayLink* link = pending->link;
  g_object_unref(pending->cancellable);
  g_object_unref(pending->msg);
  delete pending;
  // A connection may have succeeded just before the cancel; it is released here without touching
  // the link, which may no longer exist.
  if (cancelled) {
    if (conn) g_object_unref(conn);
    g_clear_error(&error);
    return;
  }
  // Must come before retrying or attaching, since connect() refuses to start while this is set.
  g_clear_object(&link->m_connecting);
  if (!conn) {
    g_clear_error(&error);
    if (status == SOUP_STATUS_UNAUTHORIZED) {
      // The central no longer knows this machine: retrying would knock on its door forever.
      std::fprintf(stderr, "k27-kernel: relay: the central service refused this machine's credential\n");
      link->m_running = false;
      return;
    }
    link->retry_later();
    return;
  }
  link->attached(conn);
}

void RelayLink::attached(SoupWebsocketConnection* conn) {
  m_conn = conn;  // owns the reference the connect call returned
  m_failures = 0;
  relay::tune_link(conn);
  g_signal_connect(conn, "message", G_CALLBACK(&RelayLink::message_cb), this);
  g_signal_connect(conn, "closed", G_CALLBACK(&RelayLink::closed_cb), this);
}

// Forgets the connection without releasing it; the caller still has the pointer and must drop the
// reference.
void RelayLink::detached() {
  if (!m_conn) return;
  g_signal_handlers_disconnect_by_data(m_conn, this);
  m_conn = nullptr;
}

void RelayLink::closed_cb(SoupWebsocketConnection* conn, gpointer self) {
  auto* link = static_cast<RelayLink*>(self);
  if (link->m_conn != conn) return;
  link->detached();
  // Released once the signal is over: the connection may hold no other reference.
  g_idle_add(
      [](gpointer c) -> gboolean {
        g_object_unref(c);
        return G_SOURCE_REMOVE;
      },
      conn);
  // With the connection gone their answers have nowhere to go, and the stream ids belong to that
  // connection.
  link->cancel_all();
  link->retry_later();
}

void RelayLink::retry_later() {
  if (!m_running || m_retry) return;
  // 0.5 s, 1 s, 2 s … up to 30 s, each with up to a fifth added at random, so that many machines
  // cut off together by a central restart do not all come back in the same instant.
  int pause = k_first_pause_ms << std::min(m_failures, 6);
  // The doubling runs 500, 1000, 2000 and so on; the seventh step, 500 << 6, gives 32000 and is
  // cut to 30000. Limiting the shift to 6 also keeps a long outage from overflowing it.
  pause = std::min(pause, k_longest_pause_ms);
  // The upper bound is exclusive, hence the + 1: a pause of 500 gains 0 to 100 ms.
  pause += g_random_int_range(0, pause / 5 + 1);
  ++m_failures;
  m_retry = g_timeout_add(static_cast<guint>(pause), &RelayLink::retry_cb, this);
}

gboolean RelayLink::retry_cb(gpointer self) {
  auto* link = static_cast<RelayLink*>(self);
  // The timer ends with this call, so its id is cleared first; otherwise stop() would remove a
  // dead source and retry_later() would refuse to set a new one.
  link->m_retry = 0;
  link->connect();
  return G_SOURCE_REMOVE;
}

void RelayLink::cancel_all() {
  // The map is emptied before anything is cancelled, so the loop walks a private copy that no
  // callback can change.
  auto upstreams = std::move(m_upstreams);
  m_upstreams.clear();
  for (auto& [id, up] : upstreams) {
    up->cancel();
    // One not yet sent has no callback to free it.
    if (!up->msg) delete up;
  }
}

void RelayLink::message_cb(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
  auto* link = static_cast<RelayLink*>(self);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  std::string_view frame(bytes ? bytes : "", size);
  if (type == SOUP_WEBSOCKET_DATA_BINARY) {
    link->data_frame(frame);
    return;
  }
  auto json = parse_json(std::string(frame));
  if (json && json->is_object()) link->control_frame(*json);
}

void RelayLink::control_frame(const Json& frame) {
  auto id_value = get_int(frame, "id");
  // The id must fit 32 bits before the cast: 4294967297 would otherwise turn into 1 and reach
  // another request.
  if (!id_value || *id_value <= 0 || *id_value > 0xffffffffLL) return;
  const auto id = static_cast<uint32_t>(*id_value);
  const std::string type = frame.value("type", "");
  auto it = m_upstreams.find(id);
  if (type == "request") {
    // A repeated id is ignored, so the request already under way is not overwritten and lost.
    if (it != m_upstreams.end()) return;
    auto* up = new Upstream;
    up->link = this;
    up->id = id;
    up->method = frame.value("method", "GET");
    up->path = frame.value("path", "/");
    up->query = frame.value("query", "");
    up->headers = frame.value("headers", Json::object());
    m_upstreams[id] = up;
  } else if (type == "end") {
    // A second "end" finds msg set and does nothing, so a request is sent once.
    if (it != m_upstreams.end() && !it->second->msg) send_upstream(it->second);
  } else if (type == "cancel") {
    if (it == m_upstreams.end()) return;
    Upstream* up = it->second;
    m_upstreams.erase(it);
    up->cancel();
    if (!up->msg) delete up;
  }
}

void RelayLink::data_frame(std::string_view frame) {
  auto data = relay::read_data_frame(frame);
  if (!data) return;
  auto it = m_upstreams.find(data->first);
  // Body bytes for an unknown id, or arriving after the send has begun, are dropped.
  if (it == m_upstreams.end() || it->second->msg) return;
  it->second->body.append(data->second);
}

void RelayLink::send_upstream(Upstream* up) {
  // Only a path is taken from the central, never a host: the request goes to this kernel alone.
  std::string path = up->path.empty() || up->path[0] != '/' ? "/" + up->path : up->path;
  std::string url = "http://127.0.0.1:" + std::to_string(m_api_port()) + path;
  if (!up->query.empty()) url += "?" + up->query;
  up->msg = soup_message_new(up->method.c_str(), url.c_str());
  // No message means no callback will follow, so a complete 400 answer is sent from here and the
  // object freed at once.
  if (!up->msg) {
    m_upstreams.erase(up->id);
    relay::send_control(m_conn, Json{{"type", "response"},
                                     {"id", up->id},
                                     {"status", 400},
                                     {"headers", {{"Content-Type", "application/json"}}}});
    relay::send_body(m_conn, up->id, dump_json(Json{{"title", "bad_path"}, {"detail", "bad path"}}));
    relay::send_control(m_conn, Json{{"type", "end"}, {"id", up->id}});
    delete up;
    return;
  }
  auto* headers = soup_message_get_request_headers(up->msg);
  std::string content_type;
  for (auto& [name, value] : relay::header_list(up->headers, relay::k_request_headers, std::size(relay::k_request_headers))) {
    // Content-Type is held back because it is set together with the body below.
    if (name == "Content-Type") content_type = value;
    else soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // Set after the relayed headers, so the kernel's token replaces any Authorization among them.
  soup_message_headers_replace(headers, "Authorization", ("Bearer " + m_kernel_token).c_str());
  if (!up->body.empty() || !content_type.empty()) {
    GBytes* body = g_bytes_new(up->body.data(), up->body.size());
    soup_message_set_request_body_from_bytes(up->msg, content_type.empty() ? nullptr : content_type.c_str(), body);
    g_bytes_unref(body);
    // GBytes holds its own copy, so the buffer is given back now rather than kept for the length
    // of a long answer.
    std::string().swap(up->body);
  }
  soup_session_send_async(m_session, up->msg, G_PRIORITY_DEFAULT, up->cancellable, &RelayLink::sent_cb, up);
}

void RelayLink::sent_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* up = static_cast<Upstream*>(data);
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (up->cancelled) {
    if (stream) g_object_unref(stream);
    g_clear_error(&error);
    delete up;
    return;
  }
  RelayLink* link = up->link;
  // The local call failed before any answer, so the central is told "cancel" in place of a
  // response.
  if (!stream) {
    g_clear_error(&error);
    link->m_upstreams.erase(up->id);
    relay::send_control(link->m_conn, Json{{"type", "cancel"}, {"id", up->id}});
    delete up;
    return;
  }
  up->stream = stream;
  Json headers = relay::pick_headers(soup_message_get_response_headers(up->msg), relay::k_response_headers,
                                     std::size(relay::k_response_headers));
  // Goes out before the first read is started, so the status and headers precede any body data.
  relay::send_control(link->m_conn, Json{{"type", "response"},
                                         {"id", up->id},
                                         {"status", soup_message_get_status(up->msg)},
                                         {"headers", headers}});
  g_input_stream_read_bytes_async(stream, k_read_size, G_PRIORITY_DEFAULT, up->cancellable, &RelayLink::read_cb, up);
}

void RelayLink::read_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* up = static_cast<Upstream*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (up->cancelled) {
    if (bytes) g_bytes_unref(bytes);
    g_clear_error(&error);
    delete up;
    return;
  }
  RelayLink* link = up->link;
  gsize size = 0;
  const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  // Null bytes mean a read error and zero bytes the normal end; the error pointer then selects
  // "cancel" or "end", so it is cleared only after the frame is sent.
  if (!bytes || size == 0) {
    // The end of the answer, or a break in it: either way nothing more comes for this request.
    link->m_upstreams.erase(up->id);
    relay::send_control(link->m_conn, Json{{"type", error ? "cancel" : "end"}, {"id", up->id}});
    if (bytes) g_bytes_unref(bytes);
    g_clear_error(&error);
    delete up;
    return;
  }
  relay::send_body(link->m_conn, up->id, std::string_view(chunk, size));
  g_bytes_unref(bytes);
  // The next read starts only after this chunk is passed on, which keeps the chunks in order with
  // one read pending per request.
  g_input_stream_read_bytes_async(up->stream, k_read_size, G_PRIORITY_DEFAULT, up->cancellable, &RelayLink::read_cb, up);
}

}  // namespace k27
