/*
 * Holds a list of faults, each a path pattern with an optional method, that delay a matching
 * request, hold it open or answer it with a set reply. The function from interceptor() runs for a
 * request, lets match() pick a fault and use up one of its turns, and hands it to act() at once or
 * from a GLib timer. Exchanges that are to hang collect in m_held until reset() answers them.
 */
#include "k27/fault_injector.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace k27 {

// Returns the new id, or 0 with error set. The fault is stored after the last check, so a rejected
// spec leaves the list and the id counter as they were.
int FaultInjector::add(const Json& spec, std::string& error) {
  InjectedFault f;
  auto path = get_string(spec, "path");
  if (!path || path->empty()) {
    error = "path (a regular expression) is required";
    return 0;
  }
  try {
    f.path = std::regex(*path, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    error = "path is not a valid regular expression";
    return 0;
  }
  // Upper case because match() compares methods exactly. With "*" or no method the field stays
  // empty, which matches any method.
  if (auto m = get_string(spec, "method"); m && *m != "*") {
    f.method = *m;
    std::transform(f.method.begin(), f.method.end(), f.method.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  if (spec.contains("status")) {
    auto s = get_int(spec, "status");
    if (!s || *s < 100 || *s > 599) {
      error = "status must be an HTTP status";
      return 0;
    }
    f.status = static_cast<int>(*s);
  }
  // value() would throw on a non-object, but finding a path above has already proved that spec is
  // an object.
  f.body = spec.value("body", Json());
  if (spec.contains("delayMs")) {
    auto d = get_int(spec, "delayMs");
    if (!d || *d < 0 || *d > 3600000) {
      error = "delayMs must be a whole number of milliseconds";
      return 0;
    }
    f.delay_ms = *d;
  }
  f.hang = get_bool(spec, "hang").value_or(false);
  if (spec.contains("times")) {
    auto t = get_int(spec, "times");
    if (!t || *t <= 0) {
      error = "times must be a positive whole number";
      return 0;
    }
    f.times = *t;
  }
  f.id = m_next_id++;
  m_faults.push_back(std::move(f));
  return m_faults.back().id;
}

std::optional<InjectedFault> FaultInjector::match(const std::string& method, const std::string& path) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!std::regex_search(path, it->path)) continue;
    // Copied before the countdown, since erasing the entry destroys it. With times at 1, the
    // decrement reaches 0, the entry goes and the copy is still returned. A times of 0 is never
    // counted down, so such a fault stays until reset().
    InjectedFault hit = *it;
    if (it->times > 0 && --it->times == 0) m_faults.erase(it);
    return hit;
  }
  return std::nullopt;
}

void FaultInjector::reset() {
  m_faults.clear();
  // The list is moved out first, so whatever a reply sets off finds m_held already empty.
  auto held = std::move(m_held);
  m_held.clear();
  for (auto& ex : held) ex->reply(HttpResponse::error(503, "reset", "released by a test reset"));
}

void FaultInjector::act(const InjectedFault& fault, const std::shared_ptr<Exchange>& ex,
                        const std::function<void()>& proceed) {
  if (fault.hang) {
    m_held.push_back(ex);
    return;
  }
  // A fault without a status only adds its delay; the request then goes on to its normal handling.
  if (!fault.status) {
    proceed();
    return;
  }
  HttpResponse r;
  r.status = *fault.status;
  if (fault.body.is_string()) {
    r.body = fault.body.get<std::string>();
    r.content_type = !r.body.empty() && r.body[0] == '<' ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
  } else if (!fault.body.is_null()) {
    r.body = dump_json(fault.body);
  }
  ex->reply(r);
}

Interceptor FaultInjector::interceptor() {
  return [this](const Request& req, const std::shared_ptr<Exchange>& ex, std::function<void()> proceed) {
    auto fault = match(req.method, req.path);
    if (!fault) return false;
    // A hanging fault ignores its delay, as it gives no answer anyway. Returning true tells the
    // server not to dispatch the request itself.
    if (fault->delay_ms <= 0 || fault->hang) {
      act(*fault, ex, proceed);
      return true;
    }
    // The closure owns copies of the fault, the exchange pointer and proceed, because this call
    // returns long before the timer fires. GLib's destroy callback deletes it.
    auto* later = new std::function<void()>([this, fault = *fault, ex, proceed]() { act(fault, ex, proceed); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(fault->delay_ms),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  };
}

}  // namespace k27
