// Method + path-pattern table. Patterns are split on "/"; a "{name}" segment matches any one
// segment, handed to the handler decoded, in order. Literal segments win over parameters, so
// "/sessions/claim" and "/sessions/{id}" can live side by side. A last segment "{*}" matches the
// rest of the path (any number of segments, handed over as sent), and the method "ANY" matches
// every method: together they let one route pass a whole subtree on (the relay).
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k27/exchange.h"

namespace k27 {

struct Request {
  std::string method;
  std::string path;                           // as sent, still percent-encoded
  std::vector<std::string> params;            // the pattern's {…} segments, decoded
  std::map<std::string, std::string> query;   // decoded
  std::string body;
  SoupServerMessage* msg = nullptr;

  std::string header(const char* name) const;
  std::optional<std::string> query_value(const std::string& name) const;
  // The body as JSON; an empty body reads as an empty object.
  std::optional<Json> json() const;
};

using SyncHandler = std::function<HttpResponse(const Request&)>;
using AsyncHandler = std::function<void(const Request&, std::shared_ptr<Exchange>)>;

struct Route {
  std::string method;
  std::vector<std::string> segments;
  AsyncHandler handler;
  size_t max_body = 0;  // 0: the server's default cap
};

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, SyncHandler handler, size_t max_body = 0);
  void add_async(const std::string& method, const std::string& pattern, AsyncHandler handler,
                 size_t max_body = 0);

  struct Match {
    const Route* route = nullptr;
    std::vector<std::string> params;
    bool path_known = false;  // some route has this path under another method
  };
  Match match(std::string_view method, std::string_view path) const;

 private:
  std::vector<Route> m_routes;
};

std::vector<std::string> split_path(std::string_view path);

}  // namespace k27
