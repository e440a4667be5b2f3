#include "relay_hub.h"

#include <sys/socket.h>

#include <cerrno>

#include "k27/relay_frames.h"

namespace k27 {

RelayHub::~RelayHub() { drop_all(); }

void RelayHub::attach(const std::string& machine_id, SoupWebsocketConnection* conn) {
  // A kernel that reconnects before the central noticed its old link died: the new one wins.
  drop(machine_id);
  auto link = std::make_unique<Link>();
  link->machine_id = machine_id;
  link->conn = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
  link->hub = this;
  relay::tune_link(conn);
  g_signal_connect(conn, "message", G_CALLBACK(&RelayHub::on_message), link.get());
  g_signal_connect(conn, "closed", G_CALLBACK(&RelayHub::on_closed), link.get());
  m_links[machine_id] = std::move(link);
  if (on_change) on_change(machine_id, true);
}

void RelayHub::drop(const std::string& machine_id) {
  auto it = m_links.find(machine_id);
  if (it != m_links.end()) close_link(it->second.get(), /*close_socket=*/true);
}

void RelayHub::drop_all() {
  while (!m_links.empty()) close_link(m_links.begin()->second.get(), /*close_socket=*/true);
}

size_t RelayHub::in_flight() const {
  size_t n = 0;
  for (const auto& [id, link] : m_links) n += link->streams.size();
  return n;
}

bool RelayHub::forward(const std::string& machine_id, RelayRequest request, const std::shared_ptr<Exchange>& ex) {
  auto it = m_links.find(machine_id);
  if (it == m_links.end()) return false;
  Link& link = *it->second;
  uint32_t id = link.next_id++;
  if (link.next_id == 0) link.next_id = 1;
  link.streams[id] = Stream{ex, false};
  // The browser leaving (or the answer being written in full) ends the stream here; the kernel
  // is told to stop only when its answer was still coming.
  std::string machine = machine_id;
  ex->on_finished([this, machine, id]() { browser_left(machine, id); });
  relay::send_control(link.conn, Json{{"type", "request"},
                                      {"id", id},
                                      {"method", request.method},
                                      {"path", request.path},
                                      {"query", request.query},
                                      {"headers", request.headers}});
  relay::send_body(link.conn, id, request.body);
  relay::send_control(link.conn, Json{{"type", "end"}, {"id", id}});
  return true;
}

void RelayHub::browser_left(const std::string& machine_id, uint32_t id) {
  auto l = m_links.find(machine_id);
  if (l == m_links.end()) return;
  auto it = l->second->streams.find(id);
  if (it == l->second->streams.end()) return;
  Stream s = std::move(it->second);
  l->second->streams.erase(it);
  unwatch(s);
  relay::send_control(l->second->conn, Json{{"type", "cancel"}, {"id", id}});
  s.ex->end_stream();
}

namespace {
struct HangupWatch {
  std::string machine_id;
  uint32_t id;
  std::function<void(const std::string&, uint32_t)> left;
};
}  // namespace

void RelayHub::watch_hangup(const std::string& machine_id, uint32_t id, Stream& stream) {
  // A browser that leaves an event stream sends nothing; libsoup would only notice on a failed
  // write, which may be a long time coming. Its socket tells at once.
  GSocket* socket = soup_server_message_get_socket(stream.ex->message());
  if (!socket) return;
  GSource* source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  auto* watch = new HangupWatch{machine_id, id,
                                [this](const std::string& m, uint32_t i) { browser_left(m, i); }};
  g_source_set_callback(
      source,
      reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(+[](GSocket* sock, GIOCondition, gpointer data) -> gboolean {
        auto* w = static_cast<HangupWatch*>(data);
        char byte;
        ssize_t n = ::recv(g_socket_get_fd(sock), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (n > 0) return G_SOURCE_REMOVE;  // the client's bytes are the server's to read
        // Removed by browser_left through unwatch, which drops this source: copy what is needed.
        auto left = w->left;
        std::string machine = w->machine_id;
        uint32_t stream_id = w->id;
        left(machine, stream_id);
        return G_SOURCE_REMOVE;
      })),
      watch, [](gpointer data) { delete static_cast<HangupWatch*>(data); });
  stream.hangup = g_source_attach(source, nullptr);
  g_source_unref(source);
}

void RelayHub::unwatch(Stream& stream) {
  if (stream.hangup) g_source_remove(stream.hangup);
  stream.hangup = 0;
}

void RelayHub::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* link = static_cast<Link*>(data);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  std::string_view frame(bytes ? bytes : "", size);
  if (type == SOUP_WEBSOCKET_DATA_BINARY) {
    link->hub->data_frame(*link, frame);
    return;
  }
  auto json = parse_json(std::string(frame));
  // A frame this end cannot read is dropped; the request it belonged to ends with its link.
  if (json && json->is_object()) link->hub->control_frame(*link, *json);
}

void RelayHub::control_frame(Link& link, const Json& frame) {
  auto id = get_int(frame, "id");
  if (!id || *id <= 0) return;
  auto it = link.streams.find(static_cast<uint32_t>(*id));
  if (it == link.streams.end()) return;
  const std::string type = frame.value("type", "");
  Stream& s = it->second;
  if (type == "response" && !s.answering) {
    auto status = get_int(frame, "status").value_or(502);
    if (status < 100 || status > 599) status = 502;
    auto headers = relay::header_list(frame.value("headers", Json::object()), relay::k_response_headers,
                                      std::size(relay::k_response_headers));
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> extra;
    for (auto& [name, value] : headers) {
      if (name == "Content-Type") content_type = value;
      else extra.emplace_back(name, value);
    }
    // Event streams must reach the browser as they are written, past any proxy buffering.
    if (content_type.rfind("text/event-stream", 0) == 0) extra.emplace_back("X-Accel-Buffering", "no");
    s.answering = true;
    s.ex->begin_stream(static_cast<int>(status), content_type, extra);
    watch_hangup(link.machine_id, it->first, s);
  } else if (type == "end") {
    end_stream(link, it->first, /*cancelled=*/false);
  } else if (type == "cancel") {
    end_stream(link, it->first, /*cancelled=*/true);
  }
}

void RelayHub::data_frame(Link& link, std::string_view frame) {
  auto data = relay::read_data_frame(frame);
  if (!data) return;
  auto it = link.streams.find(data->first);
  if (it == link.streams.end() || !it->second.answering) return;
  it->second.ex->write(data->second);
}

void RelayHub::end_stream(Link& link, uint32_t id, bool cancelled) {
  // An end before any answer is as broken as a cancel: either way the browser gets a failure.
  (void)cancelled;
  auto it = link.streams.find(id);
  if (it == link.streams.end()) return;
  Stream s = std::move(it->second);
  link.streams.erase(it);
  unwatch(s);
  if (s.answering) s.ex->end_stream();
  else if (failure) s.ex->reply(failure("relay_failed"));
}

void RelayHub::on_closed(SoupWebsocketConnection*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  link->hub->close_link(link, /*close_socket=*/false);
}

void RelayHub::close_link(Link* link, bool close_socket) {
  auto it = m_links.find(link->machine_id);
  if (it == m_links.end() || it->second.get() != link) return;
  std::unique_ptr<Link> owned = std::move(it->second);
  m_links.erase(it);
  g_signal_handlers_disconnect_by_data(owned->conn, owned.get());
  auto streams = std::move(owned->streams);
  for (auto& [id, s] : streams) {
    unwatch(s);
    if (s.answering) s.ex->end_stream();
    else if (failure) s.ex->reply(failure("machine_offline"));
  }
  if (close_socket && soup_websocket_connection_get_state(owned->conn) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(owned->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
  // Not released here: this may run inside the connection's own "closed" signal.
  g_idle_add(
      [](gpointer conn) -> gboolean {
        g_object_unref(conn);
        return G_SOURCE_REMOVE;
      },
      owned->conn);
  if (on_change) on_change(owned->machine_id, false);
}

}  // namespace k27
