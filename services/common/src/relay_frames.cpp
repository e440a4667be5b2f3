/*
 * Builds and reads the messages of a websocket link: control messages travel as JSON text, and
 * body data as binary frames that start with a four-byte id. send_body() cuts a body into such
 * frames, and the header helpers copy just a named set of headers to and from JSON.
 */
#include "k27/relay_frames.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>

namespace k27::relay {

// The id goes first with its highest byte leading, so 258 is written as 00 00 01 02.
std::string data_frame(uint32_t id, std::string_view bytes) {
  std::string out;
  out.reserve(4 + bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((id >> shift) & 0xff));
  out.append(bytes);
  return out;
}

// The returned view points into frame and must not outlive it. A frame of exactly four bytes is
// valid and has an empty payload.
std::optional<std::pair<uint32_t, std::string_view>> read_data_frame(std::string_view frame) {
  if (frame.size() < 4) return std::nullopt;
  uint32_t id = 0;
  // The cast stops bytes above 127 from being sign-extended, which would overwrite the higher bits
  // of the id.
  for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<unsigned char>(frame[i]);
  return std::make_pair(id, frame.substr(4));
}

namespace {
bool open(SoupWebsocketConnection* link) {
  return link && soup_websocket_connection_get_state(link) == SOUP_WEBSOCKET_STATE_OPEN;
}
}  // namespace

void send_control(SoupWebsocketConnection* link, const Json& frame) {
  // On a missing or closed link the message is dropped and the caller is not told.
  if (!open(link)) return;
  soup_websocket_connection_send_text(link, dump_json(frame).c_str());
}

void send_body(SoupWebsocketConnection* link, uint32_t id, std::string_view body) {
  // The link is checked again before each chunk because it may close midway. A body of k_chunk + 1
  // bytes makes two frames, the second with one byte of data, and an empty body sends none.
  for (size_t at = 0; at < body.size() && open(link); at += k_chunk) {
    std::string frame = data_frame(id, body.substr(at, k_chunk));
    soup_websocket_connection_send_binary(link, frame.data(), frame.size());
  }
}

Json pick_headers(SoupMessageHeaders* headers, const char* const* names, size_t count) {
  Json out = Json::object();
  for (size_t i = 0; i < count; ++i) {
    if (const char* v = soup_message_headers_get_one(headers, names[i])) out[names[i]] = v;
  }
  return out;
}

// Names match in any letter case, and the result uses the spelling from names. Values that are not
// strings are skipped.
std::vector<std::pair<std::string, std::string>> header_list(const Json& headers, const char* const* names,
                                                             size_t count) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers.is_object()) return out;
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) continue;
    for (size_t i = 0; i < count; ++i) {
      // Only the named set crosses, whatever the other end sent.
      if (strcasecmp(name.c_str(), names[i]) == 0) out.emplace_back(names[i], value.get<std::string>());
    }
  }
  return out;
}

void tune_link(SoupWebsocketConnection* link) {
  soup_websocket_connection_set_keepalive_interval(link, k_keepalive_sec);
  // libsoup closes the link when an incoming message exceeds this size.
  soup_websocket_connection_set_max_incoming_payload_size(link, k_max_message);
}

void send_at_once(GSocket* socket) {
  // Turns off Nagle's algorithm, so small frames leave without waiting for earlier data to be
  // acknowledged. A failure to set it is ignored.
  if (socket) g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

}  // namespace k27::relay
