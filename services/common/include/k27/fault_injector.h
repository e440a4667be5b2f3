// Injected failures of a test-control API: a request whose method and path match a fault is
// answered with a chosen status and body, delayed, or held open until a reset. The services'
// HTTP servers apply it through their interceptor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "k27/exchange.h"
#include "k27/http_server.h"
#include "k27/json_util.h"

namespace k27 {

struct InjectedFault {
  int id = 0;
  std::string method;  // empty: any
  std::regex path;     // searched in the request path
  std::optional<int> status;
  Json body;
  int64_t delay_ms = 0;
  bool hang = false;
  int64_t times = -1;  // -1: every time
};

class FaultInjector {
 public:
  // Reads {method?, path, status?, body?, delayMs?, hang?, times?}. Returns the fault id, or 0
  // and the reason when the description is invalid.
  int add(const Json& spec, std::string& error);
  // The first fault matching, consuming one of its uses.
  std::optional<InjectedFault> match(const std::string& method, const std::string& path);
  // Forgets every fault and answers the held requests with 503.
  void reset();
  // The interceptor to install on a server: it acts on matching requests and lets the rest pass.
  Interceptor interceptor();

 private:
  void act(const InjectedFault& fault, const std::shared_ptr<Exchange>& exchange, const std::function<void()>& proceed);

  std::vector<InjectedFault> m_faults;
  int m_next_id = 1;
  std::vector<std::shared_ptr<Exchange>> m_held;
};

}  // namespace k27
