// What the relay costs, measured in one run against the real k27-kernel and k27-central on
// loopback. One scripted turn streams N text pieces to a session while readers follow it:
//   - added latency per event: the same event's arrival at a relayed reader minus its arrival
//     at a direct reader of the same turn (median and p99), with 1 and with 50 relayed streams,
//     on a turn whose pieces come 10 ms apart (a burst would measure its own queue instead);
//   - throughput: events per second over all readers, through the relay versus directly from
//     the kernel (the baseline), with 1 and with 50 readers; the ratio relay/direct.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kernel_process.h"
#include "sse_client.h"
#include "temp_dir.h"

using nlohmann::json;
using namespace k27::test;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "relay bench: %s\n", what.c_str());
  std::exit(1);
}

struct Reader {
  std::unique_ptr<SseClient> client = std::make_unique<SseClient>();
  std::map<std::string, Clock::time_point> arrivals;  // event id → when it was parsed
};

struct Setup {
  TempDir home;
  std::unique_ptr<ChildProcess> central;
  std::unique_ptr<KernelProcess> kernel;
  std::string session_token;
  std::string machine;
};

HttpReply central_call(Setup& s, const std::string& method, const std::string& target, const json& body,
                       bool control = false) {
  Headers headers = {{"Content-Type", "application/json"}};
  if (!control && !s.session_token.empty()) headers.emplace_back("Authorization", "Bearer " + s.session_token);
  return http_request(control ? s.central->control_port : s.central->port, method, target,
                      body.is_null() ? std::string() : body.dump(), headers);
}

void start(Setup& s) {
  s.central = std::make_unique<ChildProcess>(
      K27_CENTRAL_BIN, std::vector<std::string>{"--port", "0", "--control-port", "0", "--data", s.home.path() + "/central"});
  std::string error;
  if (!s.central->start(error)) fail("central did not start: " + error);
  central_call(s, "POST", "/control/seed",
               {{"users", {{{"email", "bench@example.com"}, {"name", "Bench"}, {"password", "bench-password"}}}}}, true);
  auto login = central_call(s, "POST", "/auth/login", {{"email", "bench@example.com"}, {"password", "bench-password"}});
  s.session_token = login.json().value("sessionToken", "");
  if (s.session_token.empty()) fail("cannot sign in: " + login.body);
  s.kernel = std::make_unique<KernelProcess>(
      s.home.path(), std::vector<std::string>{"--port", "0", "--control-port", "0", "--central-url",
                                              "http://127.0.0.1:" + std::to_string(s.central->port)});
  if (!s.kernel->start(error)) fail("kernel did not start: " + error);
  auto token = central_call(s, "POST", "/me/enroll-token", nullptr).json().value("enrollToken", "");
  auto enrolled = s.kernel->api("POST", "/relay/enroll", {{"token", token}});
  if (enrolled.status != 200) fail("enrolment refused: " + enrolled.body);
  s.machine = enrolled.json().value("machineId", "");
  for (int i = 0; i < 200 && !s.kernel->api("GET", "/relay/status").json().value("connected", false); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::string new_session(Setup& s) {
  auto r = s.kernel->api("POST", "/sessions", {{"routeText", "bench"}, {"cwd", "/tmp"}, {"title", "bench"}, {"owner", "local"}});
  if (r.status != 200) fail("cannot create a session: " + r.body);
  return r.json()["id"];
}

// Runs one turn of `pieces` deltas with `direct` direct and `relayed` relayed readers; answers the
// readers (direct first) and the seconds from the turn request to the last turn.completed.
// `pause_ms` paces the pieces, so that latency is measured per event rather than as the queue
// a burst builds up; throughput runs send them back to back.
std::pair<std::vector<Reader>, double> run_turn(Setup& s, int pieces, int direct, int relayed, int pause_ms = 0) {
  const std::string sid = new_session(s);
  json steps = json::array();
  for (int i = 0; i < pieces; ++i) {
    steps.push_back({{"delta", "pieza " + std::to_string(i) + " "}});
    if (pause_ms > 0) steps.push_back({{"sleepMs", pause_ms}});
  }
  if (s.kernel->control("POST", "/control/script", {{"sessionId", sid}, {"steps", steps}}).status != 200) {
    fail("cannot queue the script");
  }
  std::vector<Reader> readers(direct + relayed);
  for (int i = 0; i < direct + relayed; ++i) {
    bool ok = i < direct
                  ? readers[i].client->open(s.kernel->port, "/events?session=" + sid + "&token=" + url_encode(s.kernel->token))
                  : readers[i].client->open(s.central->port, "/machine/" + s.machine + "/events?session=" + sid +
                                                                 "&token=" + url_encode(s.session_token));
    if (!ok || readers[i].client->status() != 200) fail("cannot open a stream");
  }
  // Let every subscription reach the kernel before the turn starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (auto& r : readers) {
    threads.emplace_back([&r] {
      while (auto e = r.client->next(60000)) {
        r.arrivals[e->id] = Clock::now();
        if (e->event == "turn.completed") break;
      }
    });
  }
  if (s.kernel->api("POST", "/sessions/" + sid + "/turns", {{"text", "go"}}).status != 200) fail("turn refused");
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return {std::move(readers), seconds};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long events_of(const std::vector<Reader>& readers, size_t from, size_t to) {
  long n = 0;
  for (size_t i = from; i < to; ++i) n += static_cast<long>(readers[i].arrivals.size());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::atoi(argv[1]) : 5000;
  Setup s;
  start(s);
  std::printf("relay benchmark (%d pieces per turn; kernel and central on loopback)\n", pieces);
  run_turn(s, 500, 1, 1);  // warm-up

  for (int streams : {1, 50}) {
    // Latency: one direct reader as the reference clock for each event, `streams` relayed readers,
    // events paced 10 ms apart.
    auto [readers, both_s] = run_turn(s, std::min(pieces, 300), 1, streams, 10);
    (void)both_s;
    std::vector<double> added_ms;
    for (size_t i = 1; i < readers.size(); ++i) {
      for (const auto& [id, at] : readers[i].arrivals) {
        auto direct = readers[0].arrivals.find(id);
        if (direct == readers[0].arrivals.end()) continue;
        added_ms.push_back(std::chrono::duration<double, std::milli>(at - direct->second).count());
      }
    }
    // Throughput: the same turn to `streams` readers, all direct, then all relayed.
    auto [direct_readers, direct_s] = run_turn(s, pieces, streams, 0);
    auto [relay_readers, relay_s] = run_turn(s, pieces, 0, streams);
    double direct_rate = events_of(direct_readers, 0, direct_readers.size()) / direct_s;
    double relay_rate = events_of(relay_readers, 0, relay_readers.size()) / relay_s;
    std::printf("%2d stream%s: added latency per event median %.3f ms, p99 %.3f ms (%zu samples); "
                "throughput direct %.0f events/s, relay %.0f events/s, ratio relay/direct %.3f\n",
                streams, streams == 1 ? " " : "s", percentile(added_ms, 0.5), percentile(added_ms, 0.99),
                added_ms.size(), direct_rate, relay_rate, relay_rate / direct_rate);
  }
  s.kernel->stop();
  s.central->stop();
  return 0;
}
