#include <cerrno>
#include <cstdlib>

#include "k27/sse.h"
#include "routes/routes.h"

namespace k27 {

namespace {

std::optional<int64_t> parse_seq(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

void register_event_routes(Router& r, Kernel& k) {
  r.add_async("GET", "/events", [&k](const Request& req, std::shared_ptr<Exchange> ex) {
    StreamFilter filter;
    filter.session = req.query_value("session").value_or("");
    std::string types = req.query_value("types").value_or("");
    size_t start = 0;
    while (start <= types.size() && !types.empty()) {
      size_t end = types.find(',', start);
      if (end == std::string::npos) end = types.size();
      std::string t = types.substr(start, end - start);
      t.erase(0, t.find_first_not_of(' '));
      t.erase(t.find_last_not_of(' ') + 1);
      if (!t.empty()) filter.types.push_back(t);
      start = end + 1;
    }
    // A reconnecting reader resumes right after what it already has; that wins over the
    // `since` of the URL, which stays as first opened.
    std::optional<int64_t> after;
    std::string last_id = req.header("Last-Event-ID");
    if (auto id = parse_seq(last_id)) {
      after = *id;
    } else if (auto since = req.query_value("since")) {
      auto s = parse_seq(*since);
      if (!s) return ex->reply(k.fail(400, "invalid_field", {{"field", "since"}}));
      after = *s > 0 ? *s - 1 : 0;  // `since` counts from the given seq on, inclusive
    }
    auto stream = std::make_unique<SseStream>(ex, 1000, 15);
    k.events.hub().subscribe(std::move(stream), std::move(filter), after);
  });
}

}  // namespace k27
