/*
 * Builds the command line for the central binary and turns test calls into HTTP requests to it.
 * Requests go to one of two ports: call() and call_raw() use the API port and can carry a bearer
 * token, while control() uses the test-control port and sends none. The ports belong to the child
 * process, so start() must have succeeded before any request.
 */
#include "central_process.h"

namespace k27::test {

std::string central_binary() { return K27_CENTRAL_BIN; }

namespace {
// Port 0 lets the system pick free ports, so several centrals can run side by side.
std::vector<std::string> arguments(const std::string& data_dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--port", "0", "--control-port", "0", "--data", data_dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}
}  // namespace

CentralProcess::CentralProcess(const std::string& data_dir, std::vector<std::string> extra)
    : m_child(central_binary(), arguments(data_dir, std::move(extra))) {}

HttpReply CentralProcess::call(const std::string& method, const std::string& target, const json& body,
                               const std::string& token, Headers headers) {
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::string text;
  if (!body.is_null()) {
    text = body.dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  return http_request(port(), method, target, text, headers);
}

// Can send text that is not valid JSON, which call() cannot, as it serializes a json value.
HttpReply CentralProcess::call_raw(const std::string& method, const std::string& target, const std::string& text,
                                   const std::string& token) {
  Headers headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return http_request(port(), method, target, text, headers);
}

HttpReply CentralProcess::control(const std::string& method, const std::string& target, const json& body) {
  Headers headers;
  std::string text;
  if (!body.is_null()) {
    text = body.dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  return http_request(m_child.control_port, method, target, text, headers);
}

}  // namespace k27::test
