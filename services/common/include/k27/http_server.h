// A loopback HTTP server on the GLib main loop. Before a request body is read, a gate checks the
// Host header (DNS rebinding), the Origin (CORS, preflights answered here), the bearer token and
// the body size; then the request goes through an optional interceptor to its route.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "k27/router.h"

namespace k27 {

struct HttpServerOptions {
  std::string server_name = "k27";
  // Empty: no authentication (the loopback-only test-control API).
  std::string token;
  // Paths where the token may also come as the `token` query parameter (event streams).
  std::vector<std::string> query_token_paths;
  // Reachable without a token.
  std::function<bool(std::string_view path)> is_public;
  // Extra origins allowed besides the server's own; read on each request so config edits apply.
  std::function<std::vector<std::string>()> allowed_origins;
  // The user-facing text for the gate's own failure codes, in the service's language.
  std::function<std::string(const std::string& code)> detail;
  size_t default_max_body = 1 << 20;
  // Hand routes the path exactly as sent (percent-escapes kept), so that a server which passes
  // paths on (the relay) forwards "%2F" inside a segment as it came.
  bool raw_paths = false;
};

// Sees a request before its route. Returns true when it took the exchange over; it may call
// `proceed` later (a delayed answer) or never (an injected failure or hang).
using Interceptor =
    std::function<bool(const Request&, const std::shared_ptr<Exchange>&, std::function<void()> proceed)>;
using Observer = std::function<void(const Request&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  Router& router() { return m_router; }
  void set_interceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }
  void set_observer(Observer observer) { m_observer = std::move(observer); }

  // Binds 127.0.0.1:port (0 picks a free port); false with a message on failure.
  bool listen(uint16_t port, std::string& error);
  uint16_t port() const { return m_port; }
  void disconnect();
  // The libsoup server, for handlers the router does not cover (a WebSocket endpoint).
  SoupServer* soup() const { return m_server; }

 private:
  static void early_cb(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
  static void handler_cb(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
  void gate(SoupServerMessage* msg);
  void handle(SoupServerMessage* msg, GHashTable* query);
  void refuse(SoupServerMessage* msg, int status, const std::string& code);
  std::string detail(const std::string& code) const;
  size_t cap_for(std::string_view method, std::string_view path) const;

  HttpServerOptions m_options;
  SoupServer* m_server;
  Router m_router;
  Interceptor m_interceptor;
  Observer m_observer;
  uint16_t m_port = 0;
};

// The percent-encoded path of a message.
std::string message_path(SoupServerMessage* msg);

}  // namespace k27
