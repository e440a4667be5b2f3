/*
 * Runs a libsoup server on the IPv4 loopback address and takes a request through two stages.
 * gate() runs once the headers are in and can end the request early by setting a status, on
 * grounds of host, origin, token or declared size. handle() runs after the body has arrived,
 * builds a Request and an Exchange, and gives an optional interceptor the chance to take over
 * before the router dispatches. A request with no reply by the end of handle() is paused so that
 * it can be answered later.
 */
#include "k27/http_server.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "k27/security.h"

namespace k27 {

std::string message_path(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* p = uri ? g_uri_get_path(uri) : nullptr;
  return p && *p ? p : "/";
}

namespace {

// Returns the decoded value, or an empty string when the query is absent, cannot be parsed or
// lacks the name, so callers cannot tell these cases apart.
std::string query_param(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* q = uri ? g_uri_get_query(uri) : nullptr;
  if (!q) return {};
  GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (!params) return {};
  std::string out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) out = v;
  g_hash_table_unref(params);
  return out;
}

}  // namespace

HttpServer::HttpServer(HttpServerOptions options)
    : m_options(std::move(options)),
      m_server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", m_options.server_name.c_str(),
                                          "raw-paths", m_options.raw_paths ? TRUE : FALSE, nullptr))) {
  // The null path registers both callbacks for all paths. The early one runs before the body is
  // read, and libsoup skips the normal one if the early one has set a status.
  soup_server_add_early_handler(m_server, nullptr, &HttpServer::early_cb, this, nullptr);
  soup_server_add_handler(m_server, nullptr, &HttpServer::handler_cb, this, nullptr);
}

HttpServer::~HttpServer() {
  soup_server_disconnect(m_server);
  g_object_unref(m_server);
}

void HttpServer::disconnect() { soup_server_disconnect(m_server); }

// Binds to loopback, so other machines cannot connect. On failure error is set and m_port keeps
// its old value.
bool HttpServer::listen(uint16_t port, std::string& error) {
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  GError* err = nullptr;
  gboolean ok = soup_server_listen(m_server, address, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(address);
  if (!ok) {
    error = err ? err->message : "cannot listen";
    g_clear_error(&err);
    return false;
  }
  GSList* uris = soup_server_get_uris(m_server);
  // Port 0 lets the system choose, so the real port is read back from the listener. gate()
  // compares Host and Origin against it.
  if (uris) m_port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

std::string HttpServer::detail(const std::string& code) const {
  return m_options.detail ? m_options.detail(code) : code;
}

void HttpServer::refuse(SoupServerMessage* msg, int status, const std::string& code) {
  auto body = dump_json(Json{{"title", code}, {"detail", detail(code)}});
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

// A route's max_body of 0 means the default applies. The same goes for a path or method that
// matches no route.
size_t HttpServer::cap_for(std::string_view method, std::string_view path) const {
  auto m = m_router.match(method, path);
  if (m.route && m.route->max_body) return m.route->max_body;
  return m_options.default_max_body;
}

void HttpServer::early_cb(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  static_cast<HttpServer*>(self)->gate(msg);
}

// The order matters: host and origin are judged first, preflights are answered next, and the token
// and size checks come last. Returning without a status lets the request continue to handle().
void HttpServer::gate(SoupServerMessage* msg) {
  auto* headers = soup_server_message_get_request_headers(msg);
  const std::string path = message_path(msg);
  const std::string method = soup_server_message_get_method(msg);

  const char* host = soup_message_headers_get_one(headers, "Host");
  // A web page whose own domain name resolves to loopback still sends that name in Host, so this
  // check turns it away.
  if (host && !host_allowed(host, m_port)) return refuse(msg, 403, "host_forbidden");

  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin) {
    auto allowed = m_options.allowed_origins ? m_options.allowed_origins() : std::vector<std::string>{};
    if (!origin_allowed(origin, allowed, m_port)) return refuse(msg, 403, "origin_forbidden");
    auto* out = soup_server_message_get_response_headers(msg);
    // Set before the token and size checks, so that a page from an allowed origin can also read a
    // 401 or 413 reply. Vary keeps caches from reusing the reply for another origin.
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", origin);
    soup_message_headers_append(out, "Vary", "Origin");
  }

  // Answered ahead of the token check because browsers send preflights without the Authorization
  // header.
  if (method == "OPTIONS") {
    auto* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "authorization, content-type, last-event-id");
    soup_message_headers_replace(out, "Access-Control-Max-Age", "600");
    soup_server_message_set_status(msg, 204, nullptr);
    return;
  }

  bool is_public = m_options.is_public && m_options.is_public(path);
  // An empty configured token switches this check off.
  if (!m_options.token.empty() && !is_public) {
    bool ok = false;
    if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
      if (auto token = bearer_token(auth)) ok = token_equals(*token, m_options.token);
    }
    if (!ok) {
      // The query token is a fallback for when the header gave no match, and it counts only on
      // paths listed exactly.
      for (const auto& p : m_options.query_token_paths) {
        if (p == path) {
          auto token = query_param(msg, "token");
          ok = !token.empty() && token_equals(token, m_options.token);
        }
      }
    }
    if (!ok) return refuse(msg, 401, "unauthorized");
  }

  goffset length = soup_message_headers_get_content_length(headers);
  // A chunked body declares no length, so it passes here and is measured in handle() once it has
  // been read.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<size_t>(length) > cap_for(method, path)) {
    return refuse(msg, 413, "body_too_large");
  }
}

void HttpServer::handler_cb(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer self) {
  static_cast<HttpServer*>(self)->handle(msg, query);
}

void HttpServer::handle(SoupServerMessage* msg, GHashTable* query) {
  auto req = std::make_shared<Request>();
  req->msg = msg;
  req->method = soup_server_message_get_method(msg);
  req->path = message_path(msg);
  if (query) {
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &k, &v)) {
      req->query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
    }
  }
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size) req->body.assign(data, size);
  g_bytes_unref(bytes);

  auto ex = std::make_shared<Exchange>(msg);
  ex->set_in_handler(true);
  // Measures the real body, which also covers the chunked requests that gate() could not judge.
  if (req->body.size() > cap_for(req->method, req->path)) {
    ex->reply(HttpResponse::error(413, "body_too_large", detail("body_too_large")));
    ex->set_in_handler(false);
    return;
  }
  // Runs before the interceptor, so the observer also sees requests that the interceptor takes. It
  // does not see those refused by gate() or by the size check above.
  if (m_observer) m_observer(*req);

  // Captures shared pointers rather than references, so an interceptor may keep this function and
  // call it after handle() has returned.
  auto dispatch = [this, req, ex]() {
    try {
      auto m = m_router.match(req->method, req->path);
      if (!m.route) {
        // path_known means some route fits the path but not the method, which gives 405 rather
        // than 404.
        if (m.path_known) ex->reply(HttpResponse::error(405, "method_not_allowed", detail("method_not_allowed")));
        else ex->reply(HttpResponse::error(404, "not_found", detail("not_found")));
        return;
      }
      req->params = std::move(m.params);
      m.route->handler(*req, ex);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: handler error on %s: %s\n", m_options.server_name.c_str(),
                   req->method.c_str(), e.what());
      ex->reply(HttpResponse::error(500, "internal_error", detail("internal_error")));
    }
  };
  bool taken = false;
  if (m_interceptor) {
    try {
      taken = m_interceptor(*req, ex, dispatch);
    } catch (const std::exception&) {
      // An interceptor that throws counts as not having taken the request, so normal dispatch
      // still runs.
      taken = false;
    }
  }
  if (!taken) dispatch();
  ex->set_in_handler(false);
  // Without the pause libsoup would send the response as soon as this callback returns, before an
  // asynchronous handler has filled it in.
  if (!ex->replied()) soup_server_message_pause(msg);
}

}  // namespace k27
