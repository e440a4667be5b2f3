// A fresh kernel per test: real binary, temporary HOME, free ports, test-control API on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "kernel_process.h"
#include "sse_client.h"
#include "temp_dir.h"

namespace k27::test {

using nlohmann::json;

// Tests talk to the kernel through its public api and its control api; the helpers fill in the
// usual request parts.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { launch(); }

  // Can be called again after a stop to start a new process on the same home, as the restart test
  // does. Port 0 lets the system choose free ports.
  void launch(std::vector<std::pair<std::string, std::string>> env = {}) {
    kernel = std::make_unique<KernelProcess>(home.path(), std::vector<std::string>{"--port", "0", "--control-port", "0"},
                                             std::move(env));
    std::string error;
    ASSERT_TRUE(kernel->start(error)) << error;
    ASSERT_FALSE(kernel->token.empty());
  }

  // The token travels in the query, encoded, and further filters follow it.
  std::string events_target(const std::string& query = {}) const {
    return "/events?token=" + url_encode(kernel->token) + (query.empty() ? "" : "&" + query);
  }

  json create_session(json body = json::object()) {
    // Defaults fill only the missing fields, so a test names just what it cares about.
    if (!body.contains("routeText")) body["routeText"] = "hola";
    if (!body.contains("cwd")) body["cwd"] = home.path();
    if (!body.contains("title")) body["title"] = "prueba";
    if (!body.contains("owner")) body["owner"] = "local";
    auto r = kernel->api("POST", "/sessions", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }

  void script(const json& steps, const std::string& session_id = {}) {
    json body = {{"steps", steps}};
    // Without an id the script is sent unbound to any session.
    if (!session_id.empty()) body["sessionId"] = session_id;
    auto r = kernel->control("POST", "/control/script", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  static std::vector<std::string> types_of(const std::vector<SseEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event);
    return out;
  }

  // Declared before the kernel so that it is destroyed after it.
  TempDir home;
  std::unique_ptr<KernelProcess> kernel;
};

}  // namespace k27::test
