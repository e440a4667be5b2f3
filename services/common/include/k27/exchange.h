// One HTTP request/answer in flight. Handlers may answer at once, later (a timer, a child
// process) or stream; the server pauses the message whenever the handler returns unanswered.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, const Json& value);
  static HttpResponse ok(const Json& value) { return json(200, value); }
  // The failure shape every client reads: {"title": code, "detail": message}.
  static HttpResponse error(int status, const std::string& code, const std::string& detail);
};

class Exchange {
 public:
  explicit Exchange(SoupServerMessage* msg);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Ends the exchange with a whole answer; later calls are ignored.
  void reply(const HttpResponse& response);
  // True once answered or once the client went away.
  bool done() const { return m_replied || m_finished; }
  bool finished() const { return m_finished; }
  // Runs when libsoup is finished with the message (answer written or connection lost).
  void on_finished(std::function<void()> callback);

  // Streaming: chunked body written piece by piece until end_stream.
  void begin_stream(int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers);
  void write(std::string_view chunk);
  void end_stream();
  // Bytes handed to libsoup and not yet written to the socket.
  size_t pending_bytes() const { return m_pending; }

  // Used by the server only: while its handler runs, libsoup carries on by itself on return.
  void set_in_handler(bool in) { m_in_handler = in; }
  bool replied() const { return m_replied; }
  SoupServerMessage* message() const { return m_msg; }

 private:
  static void on_finished_signal(SoupServerMessage*, gpointer self);
  static void on_wrote_chunk_signal(SoupServerMessage*, guint size, gpointer self);
  void resume();

  SoupServerMessage* m_msg;
  gulong m_finished_id = 0;
  gulong m_wrote_id = 0;
  bool m_replied = false;
  bool m_finished = false;
  bool m_in_handler = false;
  bool m_streaming = false;
  size_t m_pending = 0;
  std::vector<std::function<void()>> m_on_finished;
};

}  // namespace k27
