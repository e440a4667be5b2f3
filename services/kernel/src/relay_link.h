// The kernel's end of the relay: one outbound WebSocket to the central service, opened with the
// machine credential and kept open (reopened with growing pauses after any failure), so that a
// machine behind NAT or a firewall is still reachable. Each request the central passes over it
// is answered as a loopback call to this kernel's own API with the kernel's own token, which
// therefore never leaves the machine; answers go back as they are read, so an event stream
// stays live, and a request the browser gave up on is cancelled here too.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "k27/json_util.h"

namespace k27 {

class RelayLink {
 public:
  // `api_port` tells where this kernel listens; `kernel_token` is its own API token.
  RelayLink(SoupSession* session, std::function<uint16_t()> api_port, std::string kernel_token);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  // Opens the link to `central_url` and keeps it open until stop().
  void start(const std::string& central_url, const std::string& machine_token);
  void stop();
  bool connected() const { return m_conn != nullptr; }
  bool running() const { return m_running; }

 private:
  struct Upstream;
  void connect();
  void retry_later();
  void attached(SoupWebsocketConnection* conn);
  void detached();
  void control_frame(const Json& frame);
  void data_frame(std::string_view frame);
  void send_upstream(Upstream* up);
  void cancel_all();
  static void connect_cb(GObject*, GAsyncResult*, gpointer);
  static void message_cb(SoupWebsocketConnection*, gint, GBytes*, gpointer);
  static void closed_cb(SoupWebsocketConnection*, gpointer);
  static void sent_cb(GObject*, GAsyncResult*, gpointer);
  static void read_cb(GObject*, GAsyncResult*, gpointer);
  static gboolean retry_cb(gpointer);

  SoupSession* m_session;
  std::function<uint16_t()> m_api_port;
  std::string m_kernel_token;
  std::string m_url;
  std::string m_machine_token;
  bool m_running = false;
  SoupWebsocketConnection* m_conn = nullptr;
  GCancellable* m_connecting = nullptr;
  guint m_retry = 0;
  int m_failures = 0;
  // In flight, by the stream id the central gave; each owns itself until its last callback.
  std::map<uint32_t, Upstream*> m_upstreams;
};

}  // namespace k27
