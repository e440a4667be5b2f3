/*
 * http_request builds the request as one string, sends it with write_all over a new socket from
 * connect_loopback, and collects the answer with read_some until the body is complete, the peer
 * closes or the deadline passes. It then splits the head into a status and headers, and dechunk
 * unfolds a chunked body. Failures come back as values: a status that stays 0, a descriptor of -1
 * or a false result. read_some and write_all leave the descriptor open when they fail, so whoever
 * got it from connect_loopback must close it.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace k27::test {

nlohmann::json HttpReply::json() const {
  // The false argument turns parse exceptions off: a body that is not JSON gives a discarded
  // value, so callers test the result before using it.
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j;
}

// The lookup is exact, so name must be given in lower case. A missing header and an empty one both
// give an empty string.
std::string HttpReply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The loop variable is unsigned so that bytes above 127 are valid for isalnum and as an index
    // into hex. A slash is 0x2F and becomes "%2F"; a two-byte UTF-8 letter becomes two escapes.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

int connect_loopback(uint16_t port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. This limit covers
  // sends; reads get theirs from poll in read_some.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool read_some(int fd, std::string& into, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  // A result of 0 means the peer closed the connection. The caller sees the same false as for a
  // timeout, and has to look at the socket again to tell them apart.
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decodes a chunked body; false while incomplete.
bool dechunk(const std::string& raw, std::string& out) {
  // Each call decodes from the first chunk again, so the caller can retry with a longer raw. After
  // a false result, out holds the chunks that were whole.
  out.clear();
  size_t pos = 0;
  while (true) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    // For "5\r\nhello\r\n0\r\n\r\n" the size is 5, the data starts at 3 and the next size line at
    // 10, where 0 ends the body. Parsing stops at the first non-hex character, so a chunk
    // extension is ignored.
    size_t size = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    pos = eol + 2;
    if (size == 0) return true;
    if (raw.size() < pos + size + 2) return false;
    out.append(raw, pos, size);
    pos += size + 2;
  }
}

}  // namespace

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                       const Headers& headers, int timeout_ms) {
  HttpReply reply;
  int fd = connect_loopback(port, timeout_ms);
  if (fd < 0) return reply;
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  // A Host given by the caller replaces the default, whatever its case, so the request does not
  // carry two.
  for (const auto& [k, v] : headers) has_host = has_host || lower(k) == "host";
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // These methods announce their length even when the body is empty, so the server reads
  // "Content-Length: 0" and does not have to guess.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  if (!write_all(fd, req)) {
    close(fd);
    return reply;
  }
  std::string raw;
  // One deadline covers all reads, so a server that trickles bytes cannot extend the wait with
  // each one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t head_end = std::string::npos;
  while (std::chrono::steady_clock::now() < deadline) {
    // The time may have run out since the loop test. A negative timeout would make poll wait
    // forever, so at least 1 ms is passed on.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (!read_some(fd, raw, left > 0 ? left : 1)) break;
    if (head_end == std::string::npos) head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // Stop as soon as the announced body is complete, without waiting for the close.
      std::string head = lower(raw.substr(0, head_end));
      auto cl = head.find("content-length:");
      if (cl != std::string::npos) {
        // 15 is the length of "content-length:", and stoul skips the space after it. An answer
        // with neither this header nor chunking is read until the close or the deadline.
        size_t want = std::stoul(head.substr(cl + 15));
        if (raw.size() >= head_end + 4 + want) break;
      } else if (head.find("transfer-encoding: chunked") != std::string::npos) {
        std::string tmp;
        if (dechunk(raw.substr(head_end + 4), tmp)) break;
      }
    }
  }
  close(fd);
  if (head_end == std::string::npos) head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto sp = status_line.find(' ');
  // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads 200 and stops at the next space.
  if (sp != std::string::npos) reply.status = std::atoi(status_line.c_str() + sp + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      std::string name = lower(line.substr(0, colon));
      // Repeated headers are joined in order of arrival, so "a" and "b" read as "a, b".
      if (reply.headers.count(name)) reply.headers[name] += ", " + v;
      else reply.headers[name] = v;
    }
    pos = e + 2;
  }
  std::string rest = raw.substr(head_end + 4);
  if (lower(reply.header("transfer-encoding")) == "chunked") dechunk(rest, reply.body);
  else reply.body = rest;
  return reply;
}

}  // namespace k27::test
