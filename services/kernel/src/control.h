// State of the test-control API (only with --control-port): queued turn scripts, injected
// faults, the request log, and the setup-status overrides.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "agent/script.h"
#include "k27/exchange.h"
#include "k27/json_util.h"
#include "k27/router.h"

namespace k27 {

struct Fault {
  int id = 0;
  std::string method;  // empty: any
  std::string path_source;
  std::regex path;
  std::optional<int> status;
  Json body;
  int64_t delay_ms = 0;
  bool hang = false;
  int64_t times = -1;  // -1: every time
};

class ControlState {
 public:
  static constexpr size_t k_max_logged_requests = 5000;

  bool enabled = false;

  // Scripts: one session's next turns first, else the next turn of any session.
  void queue_script(const std::string& session_id, std::vector<Step> steps);
  std::optional<std::vector<Step>> take_script(const std::string& session_id);

  // Returns the fault id, or 0 (and a reason) when the description is invalid.
  int add_fault(const Json& spec, std::string& error);
  // The first fault matching, consuming one of its uses.
  std::optional<Fault> match_fault(const std::string& method, const std::string& path);
  // Requests held open by a "hang" fault, released on reset.
  void hold(std::shared_ptr<Exchange> exchange) { m_held.push_back(std::move(exchange)); }

  void log_request(const Request& req);
  Json requests() const;

  Json setup_overrides = Json::object();

  void reset();

 private:
  std::map<std::string, std::deque<std::vector<Step>>> m_session_scripts;
  std::deque<std::vector<Step>> m_any_scripts;
  std::vector<Fault> m_faults;
  int m_next_fault = 1;
  std::deque<Json> m_requests;
  std::vector<std::shared_ptr<Exchange>> m_held;
};

// Replaces the values of secret-bearing fields (API keys, tokens, connection values) with a
// marker, so the request log never holds a secret.
Json redact_secrets(const Json& body);

}  // namespace k27
