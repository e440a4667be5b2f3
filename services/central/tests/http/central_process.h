// The real k27-central binary for a test: a temporary data folder, free ports, the test-control
// API on, and request helpers for the API (optionally signed in) and the control API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "http_client.h"
#include "temp_dir.h"

namespace k27::test {

using nlohmann::json;

std::string central_binary();

class CentralProcess {
 public:
  // The data folder is `data_dir`; `extra` goes after --port 0 --control-port 0 --data DIR.
  explicit CentralProcess(const std::string& data_dir, std::vector<std::string> extra = {});
  bool start(std::string& error) { return m_child.start(error); }
  ChildProcess& child() { return m_child; }
  uint16_t port() const { return m_child.port; }

  HttpReply call(const std::string& method, const std::string& target, const json& body = nullptr,
                 const std::string& token = {}, Headers headers = {});
  // Sends the text as is, with a JSON content type.
  HttpReply call_raw(const std::string& method, const std::string& target, const std::string& text,
                     const std::string& token = {});
  HttpReply control(const std::string& method, const std::string& target, const json& body = nullptr);

 private:
  ChildProcess m_child;
};

// A fresh central per test, with helpers for the usual first steps.
class CentralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    central = std::make_unique<CentralProcess>(dir.path() + "/data");
    std::string error;
    ASSERT_TRUE(central->start(error)) << error;
  }

  // Seeds and answers the records made; fails the test on a refusal.
  json seed(const json& body) {
    auto r = central->control("POST", "/control/seed", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  HttpReply login(const std::string& email, const std::string& password, Headers headers = {}) {
    return central->call("POST", "/auth/login", json{{"email", email}, {"password", password}}, {}, std::move(headers));
  }
  // Signs in and answers the session token; fails the test otherwise.
  std::string session_of(const std::string& email, const std::string& password) {
    auto r = login(email, password);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("sessionToken", "");
  }

  TempDir dir;
  std::unique_ptr<CentralProcess> central;
};

}  // namespace k27::test
