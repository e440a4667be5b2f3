// Tool connections: the providers the agents can be connected to, and the connections made.
// Values go to the secrets file only and are never returned; variable names are checked so that
// a connection can never override the environment a process depends on (PATH, loader and
// interpreter hooks, …).
#pragma once

#include <string>

#include "outcome.h"

namespace k27 {

class Kernel;

// Empty when the name may be used; otherwise the failure code ("invalid_env_name" or
// "forbidden_env_name").
std::string check_env_name(const std::string& name);

class ConnectionService {
 public:
  explicit ConnectionService(Kernel& kernel) : m_kernel(kernel) {}

  static Json providers();
  Json list();
  Outcome create(const Json& body);
  Outcome patch(const std::string& id, const Json& body);
  Outcome remove(const std::string& id);

 private:
  std::optional<Json> find(const std::string& id);
  Kernel& m_kernel;
};

}  // namespace k27
