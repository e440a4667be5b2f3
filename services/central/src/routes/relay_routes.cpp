// The relay's two doors: `/relay/link`, where an enrolled kernel opens its one WebSocket with its
// machine credential, and `ANY /machine/{id}/…`, where a signed-in browser reaches the kernel of
// one of its own machines. The session token authorises the browser here and goes no further:
// the kernel answers the request as its own loopback call, with a token that never leaves it.
#include <glib.h>

#include "k27/clock.h"
#include "k27/security.h"
#include "messages.h"
#include "k27/relay_frames.h"
#include "routes/routes.h"

namespace k27 {

namespace {

// Same as the kernel's own cap on uploads, so an attachment that the kernel takes gets through.
constexpr size_t k_max_relayed_body = 50u << 20;
constexpr const char* k_machine_key = "k27-relay-machine";

std::string decoded(const std::string& segment) {
  gchar* d = g_uri_unescape_string(segment.c_str(), nullptr);
  std::string out = d ? d : "\x01";  // undecodable: never "." or ".." but refused below anyway
  g_free(d);
  return out;
}

// A path that climbs (a `.` or `..` segment, also one hidden behind an encoded slash as in
// "..%2F") or hides a NUL. Whole `..` segments, plain or encoded, never get this far: the HTTP
// layer resolves them before routing, so they can only name another path that is checked anew.
bool path_refused(const std::string& rest) {
  for (const auto& segment : split_path(rest)) {
    std::string d = decoded(segment);
    if (d == "\x01" || d.find('\0') != std::string::npos) return true;
    for (const auto& part : split_path("/" + d)) {
      if (part == "." || part == "..") return true;
    }
  }
  return false;
}

// The query as sent, without the session token (the kernel has no use for it and must not see it).
std::string query_without_token(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* q = uri ? g_uri_get_query(uri) : nullptr;
  if (!q) return {};
  std::string out;
  std::string_view rest(q);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view param = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (param.empty()) continue;
    std::string name = decoded(std::string(param.substr(0, param.find('='))));
    if (name == "token") continue;
    if (!out.empty()) out += '&';
    out += param;
  }
  return out;
}

// The signed-in user of a relayed request: bearer header, or the `token` query of the event
// stream, which a browser's EventSource cannot send as a header.
std::optional<User> relay_caller(const Request& req, const std::string& rest, Central& c) {
  std::optional<std::string> token = bearer_token(req.header("Authorization"));
  if (!token && req.method == "GET" && rest == "/events") token = req.query_value("token");
  if (!token || token->empty()) return std::nullopt;
  auto session = c.records->sessions.find(*token, now_ms());
  if (!session) return std::nullopt;
  return c.records->users.by_id(session->user_id);
}

void relay_request(Central& c, const Request& req, const std::shared_ptr<Exchange>& ex) {
  const std::string& machine_id = req.params[0];
  // The path as sent: "/machine/<id>" and the rest, which is the kernel's path.
  const std::string prefix = "/machine/";
  size_t slash = req.path.find('/', prefix.size());
  std::string rest = slash == std::string::npos ? "/" : req.path.substr(slash);
  if (path_refused(req.path)) return ex->reply(relay_error(400, "path_refused"));
  auto user = relay_caller(req, rest, c);
  if (!user) return ex->reply(relay_error(401, "unauthorized"));
  // Someone else's machine is as unknown as a machine that does not exist.
  auto owner = c.records->machines.owner(machine_id);
  if (!owner || *owner != user->id) return ex->reply(relay_error(404, "machine_not_found"));

  RelayRequest forwarded;
  forwarded.method = req.method;
  forwarded.path = rest;
  forwarded.query = query_without_token(req.msg);
  forwarded.headers = relay::pick_headers(soup_server_message_get_request_headers(req.msg), relay::k_request_headers,
                                          std::size(relay::k_request_headers));
  forwarded.body = req.body;
  if (!c.relay.forward(machine_id, std::move(forwarded), ex)) ex->reply(relay_error(503, "machine_offline"));
}

void link_check_cb(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& c = *static_cast<Central*>(data);
  auto* headers = soup_server_message_get_request_headers(msg);
  auto refuse = [msg](int status, const std::string& code) {
    auto r = relay_error(status, code);
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, r.body.data(), r.body.size());
  };
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (host && !host_allowed(host, c.port())) return refuse(403, "host_forbidden");
  // Kernels send no Origin; a web page trying to open the link does.
  if (soup_message_headers_get_one(headers, "Origin")) return refuse(403, "origin_forbidden");
  const char* auth = soup_message_headers_get_one(headers, "Authorization");
  auto token = auth ? bearer_token(auth) : std::nullopt;
  auto machine = token ? c.records->machines.by_secret(c.hasher.hash(*token)) : std::nullopt;
  if (!machine) return refuse(401, "machine_credential");
  g_object_set_data_full(G_OBJECT(msg), k_machine_key, g_strdup(machine->c_str()), g_free);
  relay::send_at_once(soup_server_message_get_socket(msg));
}

void link_open_cb(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer data) {
  auto& c = *static_cast<Central*>(data);
  const char* machine = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), k_machine_key));
  if (!machine) {
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  c.relay.attach(machine, conn);
}

}  // namespace

void register_relay_routes(Router& r, Central& c) {
  r.add_async("ANY", "/machine/{id}/{*}", [&c](const Request& req, std::shared_ptr<Exchange> ex) { relay_request(c, req, ex); },
              k_max_relayed_body);
}

void register_relay_link(SoupServer* server, Central& c) {
  soup_server_add_handler(server, relay::k_link_path, &link_check_cb, &c, nullptr);
  soup_server_add_websocket_handler(server, relay::k_link_path, nullptr, nullptr, &link_open_cb, &c, nullptr);
}

}  // namespace k27
