// The central's end of the relay: one open link per enrolled machine that is online, and the
// browser requests in flight over each. A request is answered as the kernel answers it, piece by
// piece (an event stream stays an event stream); a browser that leaves cancels its request on
// the kernel; a link that drops ends every request on it.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "k27/exchange.h"
#include "k27/json_util.h"

namespace k27 {

struct RelayRequest {
  std::string method;
  std::string path;   // the kernel's path, as the browser sent it
  std::string query;  // as sent, without the session token
  Json headers = Json::object();
  std::string body;
};

class RelayHub {
 public:
  RelayHub() = default;
  ~RelayHub();
  RelayHub(const RelayHub&) = delete;
  RelayHub& operator=(const RelayHub&) = delete;

  // Takes over a machine's new link; an older link of the same machine is closed.
  void attach(const std::string& machine_id, SoupWebsocketConnection* link);
  bool online(const std::string& machine_id) const { return m_links.count(machine_id) > 0; }
  // Closes a machine's link (the machine was removed, or a test takes it offline).
  void drop(const std::string& machine_id);
  void drop_all();
  // False when the machine has no link; otherwise the exchange is answered through it.
  bool forward(const std::string& machine_id, RelayRequest request, const std::shared_ptr<Exchange>& ex);
  // Requests in flight, over every link.
  size_t in_flight() const;

  // Told when a machine's link opens or closes (its last-seen time is kept from this).
  std::function<void(const std::string& machine_id, bool online)> on_change;
  // The failure answered for a request the kernel never answered: "machine_offline" when its
  // link went away, "relay_failed" when the kernel broke the request off.
  std::function<HttpResponse(const std::string& code)> failure;

 private:
  struct Stream {
    std::shared_ptr<Exchange> ex;
    bool answering = false;  // the kernel's answer has begun
    guint hangup = 0;        // watches the browser's socket while the answer streams
  };
  struct Link {
    std::string machine_id;
    SoupWebsocketConnection* conn = nullptr;
    RelayHub* hub = nullptr;
    uint32_t next_id = 1;
    std::map<uint32_t, Stream> streams;
  };

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer link);
  static void on_closed(SoupWebsocketConnection*, gpointer link);
  void control_frame(Link& link, const Json& frame);
  void data_frame(Link& link, std::string_view frame);
  void end_stream(Link& link, uint32_t id, bool cancelled);
  // The browser went away: the kernel stops, and the exchange is finished.
  void browser_left(const std::string& machine_id, uint32_t id);
  void watch_hangup(const std::string& machine_id, uint32_t id, Stream& stream);
  static void unwatch(Stream& stream);
  // Ends every request of a link and forgets it.
  void close_link(Link* link, bool close_socket);

  std::map<std::string, std::unique_ptr<Link>> m_links;
};

}  // namespace k27
