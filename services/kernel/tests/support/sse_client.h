// An event-stream reader for tests: opens GET on a real server, decodes the chunked body as it
// comes and parses it as a browser's EventSource does (named events, ids, multi-line data,
// comments, retry, CR/LF/CRLF line ends).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"

namespace k27::test {

struct SseEvent {
  std::string event = "message";
  std::string id;
  std::string data;
  nlohmann::json json() const { return nlohmann::json::parse(data, nullptr, false); }
};

// The EventSource parsing rules, separate from the socket so they can be fed any way.
class SseParser {
 public:
  void feed(const std::string& text);
  std::deque<SseEvent> events;
  std::string last_id;
  std::optional<int> retry;
  int comments = 0;

 private:
  void line(const std::string& l);
  std::string m_buffer;
  bool m_last_was_cr = false;
  std::string m_event, m_data, m_id;
  bool m_has_data = false;
};

class SseClient {
 public:
  SseClient() = default;
  ~SseClient() { close(); }
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  // False when no answer head arrived; status() tells what came.
  bool open(uint16_t port, const std::string& target, const Headers& headers = {}, int timeout_ms = 5000);
  int status() const { return m_status; }
  const std::string& content_type() const { return m_content_type; }

  // The next event within timeout_ms; nothing on timeout or when the stream ended.
  std::optional<SseEvent> next(int timeout_ms);
  // Events up to and including the first of `type`; stops early on timeout or end.
  std::vector<SseEvent> until(const std::string& type, int timeout_ms);
  bool ended() const { return m_ended; }
  const SseParser& parser() const { return m_parser; }
  void close();

 private:
  bool pump(int timeout_ms);
  void decode();
  int m_fd = -1;
  int m_status = 0;
  bool m_chunked = false;
  bool m_ended = false;
  std::string m_content_type;
  std::string m_raw;
  SseParser m_parser;
};

}  // namespace k27::test
