/*
 * Gives handlers access to a request's headers, query and JSON body, and picks the route for a
 * method and path. Patterns are split into segments when added; match() splits the path the same
 * way, scores the routes that fit and returns the best one with its parameters.
 */
#include "k27/router.h"

namespace k27 {

// Gives an empty string both for an absent header and for a Request that has no message behind it.
std::string Request::header(const char* name) const {
  if (!msg) return {};
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::optional<std::string> Request::query_value(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// A blank body reads as an empty object, so handlers can look up optional fields directly. An
// empty result therefore means malformed JSON.
std::optional<Json> Request::json() const {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\n' || body[i] == '\r' || body[i] == '\t')) ++i;
  if (i == body.size()) return Json::object();
  return parse_json(body);
}

// Empty segments are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void Router::add(const std::string& method, const std::string& pattern, SyncHandler handler, size_t max_body) {
  add_async(method, pattern,
            [handler = std::move(handler)](const Request& req, std::shared_ptr<Exchange> ex) {
              ex->reply(handler(req));
            },
            max_body);
}

void Router::add_async(const std::string& method, const std::string& pattern, AsyncHandler handler,
                       size_t max_body) {
  m_routes.push_back(Route{method, split_path(pattern), std::move(handler), max_body});
}

// A literal segment scores 2, a placeholder 0, and a route without a tail gets 1 more. For "/a/b",
// the pattern "/a/b" scores 5, "/a/{x}" 3 and "/a/{*}" 2. The returned route points into m_routes
// and is not a copy.
Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match best;
  int best_score = -1;
  auto segments = split_path(path);
  for (const auto& route : m_routes) {
    const bool tail = !route.segments.empty() && route.segments.back() == "{*}";
    const size_t fixed = tail ? route.segments.size() - 1 : route.segments.size();
    // A tail may be empty, so "/a/{*}" also matches "/a".
    if (tail ? segments.size() < fixed : segments.size() != fixed) continue;
    int score = 0;
    bool ok = true;
    std::vector<std::string> params;
    for (size_t i = 0; i < fixed; ++i) {
      const auto& want = route.segments[i];
      if (want.size() >= 2 && want.front() == '{' && want.back() == '}') {
        // Decoding happens after the split, so a slash still encoded in the path stays within one
        // parameter. A bad escape gives null, and the route then does not match.
        gchar* decoded = g_uri_unescape_string(segments[i].c_str(), nullptr);
        if (!decoded) {
          ok = false;
          break;
        }
        params.emplace_back(decoded);
        g_free(decoded);
      } else if (want == segments[i]) {
        score += 2;
      } else {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    if (!tail) ++score;  // an exact route wins over a tail that matches the same path
    if (tail) {
      std::string rest;
      // The tail keeps its leading slash and is not decoded: "/a/{*}" on "/a/b/c" yields "/b/c".
      for (size_t i = fixed; i < segments.size(); ++i) rest += "/" + segments[i];
      params.push_back(std::move(rest));
    }
    // Set before the method test so that the server can tell a wrong method from an unknown path.
    best.path_known = true;
    if (route.method != method && route.method != "ANY") continue;
    // The strict comparison means that on equal scores the route added first wins.
    if (score > best_score) {
      best_score = score;
      best.route = &route;
      best.params = std::move(params);
    }
  }
  return best;
}

}  // namespace k27
