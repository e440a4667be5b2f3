/*
 * Bytes become events in two stages: decode strips the chunk framing from m_raw, if there is any,
 * and SseParser::feed cuts the payload into lines and queues an event at a blank line. next takes
 * from the front of that queue and pumps the socket while it is empty; until repeats next under
 * one deadline. Both stages keep unfinished input between calls, so a read may end anywhere in a
 * chunk or line. open comes first, because it consumes the answer head and finds out whether the
 * body is chunked.
 */
#include "sse_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace k27::test {

void SseParser::feed(const std::string& text) {
  for (char c : text) {
    // The flag outlives a call, so a CRLF split over two chunks still counts as one line end.
    // Otherwise the LF would look like a blank line and end the event too early.
    if (c == '\n' && m_last_was_cr) {
      m_last_was_cr = false;
      continue;
    }
    m_last_was_cr = c == '\r';
    if (c == '\n' || c == '\r') {
      line(m_buffer);
      m_buffer.clear();
    } else {
      m_buffer.push_back(c);
    }
  }
}

void SseParser::line(const std::string& l) {
  if (l.empty()) {
    // m_id is not cleared below, so after "id: 7" later events without an id carry 7 too. The id
    // is taken over even when the block has no data.
    if (!m_id.empty()) last_id = m_id;
    // A block without a data line queues nothing, and its event name is dropped.
    if (m_has_data) {
      SseEvent e;
      if (!m_event.empty()) e.event = m_event;
      e.id = last_id;
      e.data = m_data;
      events.push_back(std::move(e));
    }
    m_event.clear();
    m_data.clear();
    m_has_data = false;
    return;
  }
  if (l[0] == ':') {
    ++comments;
    return;
  }
  auto colon = l.find(':');
  std::string field = l.substr(0, colon);
  std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
  // Only one space belongs to the syntax: "data:  x" keeps the second one.
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  if (field == "event") m_event = value;
  else if (field == "data") {
    // Data lines "a" and "b" give "a\nb". The flag, not an empty m_data, marks the first line, so
    // an empty data line counts as well.
    if (m_has_data) m_data += "\n";
    m_data += value;
    m_has_data = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string::npos) m_id = value;
  } else if (field == "retry") {
    bool digits = !value.empty();
    for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) retry = std::stoi(value);
  }
}

bool SseClient::open(uint16_t port, const std::string& target, const Headers& headers, int timeout_ms) {
  close();
  m_fd = connect_loopback(port, timeout_ms);
  if (m_fd < 0) return false;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  if (!write_all(m_fd, req)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t head_end;
  while ((head_end = m_raw.find("\r\n\r\n")) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || !read_some(m_fd, m_raw, timeout_ms)) return false;
  }
  std::string head = m_raw.substr(0, head_end);
  // What is left belongs to the body and waits for the first decode in next.
  m_raw.erase(0, head_end + 4);
  auto sp = head.find(' ');
  m_status = sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
  std::string lower_head = head;
  for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m_chunked = lower_head.find("transfer-encoding: chunked") != std::string::npos;
  auto ct = lower_head.find("content-type:");
  if (ct != std::string::npos) {
    auto end = lower_head.find("\r\n", ct);
    // Lower-casing keeps the length, so positions found in lower_head fit head, and the value
    // keeps its case. 13 is the length of "content-type:"; the last header has no line end,
    // because the head was cut there.
    m_content_type = head.substr(ct + 13, end == std::string::npos ? std::string::npos : end - ct - 13);
    m_content_type.erase(0, m_content_type.find_first_not_of(' '));
  }
  return true;
}

void SseClient::decode() {
  if (!m_chunked) {
    m_parser.feed(m_raw);
    m_raw.clear();
    return;
  }
  while (!m_ended) {
    auto eol = m_raw.find("\r\n");
    if (eol == std::string::npos) break;
    size_t size = std::stoul(m_raw.substr(0, eol), nullptr, 16);
    if (size == 0) {
      m_ended = true;
      break;
    }
    // The chunk waits until its data and closing CRLF are in: "4\r\ndata\r\n" has eol 1 and needs
    // 1 + 2 + 4 + 2 = 9 bytes.
    if (m_raw.size() < eol + 2 + size + 2) break;
    m_parser.feed(m_raw.substr(eol + 2, size));
    m_raw.erase(0, eol + 2 + size + 2);
  }
}

bool SseClient::pump(int timeout_ms) {
  if (m_fd < 0 || m_ended) return false;
  if (!read_some(m_fd, m_raw, timeout_ms)) return false;
  decode();
  return true;
}

std::optional<SseEvent> SseClient::next(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Bytes that came with the answer head, or after a previous event, are parsed first.
  decode();
  while (m_parser.events.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Checked only with an empty queue, so events parsed before the end are still handed out.
    if (left <= 0 || m_ended) return std::nullopt;
    if (!pump(static_cast<int>(left))) {
      // A closed socket reads as ready with nothing in it: stop instead of spinning.
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char c;
        // Peeking leaves the byte in place for the next read; zero or an error means that nothing
        // more will come.
        if (recv(m_fd, &c, 1, MSG_PEEK) <= 0) m_ended = true;
      }
    }
  }
  SseEvent e = std::move(m_parser.events.front());
  m_parser.events.pop_front();
  return e;
}

std::vector<SseEvent> SseClient::until(const std::string& type, int timeout_ms) {
  std::vector<SseEvent> out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    auto e = next(static_cast<int>(left));
    if (!e) break;
    out.push_back(*e);
    // On timeout or end the last element is not of this type, so callers must check it.
    if (e->event == type) break;
  }
  return out;
}

void SseClient::close() {
  // The global qualifier selects the system call; a plain close would call this method again. The
  // reset to -1 makes repeated calls harmless.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace k27::test
