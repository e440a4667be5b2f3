// A small blocking HTTP/1.1 client over a plain socket, for tests against a real server on
// loopback. One connection per request (Connection: close); every read is time-limited.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace k27::test {

struct HttpReply {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  nlohmann::json json() const;
  std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const Headers& headers = {}, int timeout_ms = 10000);

// Percent-encodes a query value.
std::string url_encode(const std::string& text);

// Connects to 127.0.0.1:port; -1 on failure. Shared with the event-stream client.
int connect_loopback(uint16_t port, int timeout_ms);
// Reads what is available within timeout_ms; false on timeout or end of stream.
bool read_some(int fd, std::string& into, int timeout_ms);
bool write_all(int fd, const std::string& data);

}  // namespace k27::test
