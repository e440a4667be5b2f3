// Event delivery of the reference kernel, measured against the real binary on loopback:
//   1. events per second delivered to 1 and to 8 subscribers of one session's stream while a turn
//      streams N text pieces;
//   2. the time to replay a 10,000-event session from since=0.
// Each figure is printed next to a baseline measured in the same run: building the same event
// envelopes and SSE frames in this process (JSON serialisation only, no I/O). The ratios say how
// many times slower the whole path (store, fan-out, HTTP, parsing on the reader side) is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kernel_process.h"
#include "sse_client.h"
#include "temp_dir.h"

using nlohmann::json;
using namespace k27::test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The in-process baseline: envelope JSON + SSE frame for `count` delta events.
double serialise_seconds(int count) {
  auto t0 = Clock::now();
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    json env = {{"seq", i + 1},
                {"ts", 1700000000000LL + i},
                {"sessionId", "0b5c6a4e-2f47-4a36-9f0e-6c1f5e3b2a10"},
                {"turnId", "9a1d2c3b-4e5f-4a6b-8c7d-0e1f2a3b4c5d"},
                {"type", "message.delta"},
                {"payload", {{"text", "pieza " + std::to_string(i) + " "}}}};
    std::string data = env.dump();
    std::string frame = "event: message.delta\nid: " + std::to_string(i + 1) + "\ndata: " + data + "\n\n";
    bytes += frame.size();
  }
  if (bytes == 0) std::abort();
  return seconds_since(t0);
}

json delta_script(int count) {
  json steps = json::array();
  for (int i = 0; i < count; ++i) steps.push_back({{"delta", "pieza " + std::to_string(i) + " "}});
  return steps;
}

std::string new_session(KernelProcess& k) {
  auto r = k.api("POST", "/sessions", {{"routeText", "bench"}, {"cwd", "/tmp"}, {"title", "bench"}, {"owner", "local"}});
  if (r.status != 200) {
    std::fprintf(stderr, "cannot create a session: %d %s\n", r.status, r.body.c_str());
    std::exit(1);
  }
  return r.json()["id"];
}

struct Delivery {
  double seconds = 0;
  long events = 0;  // summed over subscribers
};

// Streams one turn of `pieces` deltas to `subscribers` readers of the session and times it from
// the turn request to the last reader seeing turn.completed.
Delivery deliver(KernelProcess& k, int subscribers, int pieces) {
  const std::string sid = new_session(k);
  if (k.control("POST", "/control/script", {{"sessionId", sid}, {"steps", delta_script(pieces)}}).status != 200) {
    std::fprintf(stderr, "cannot queue the script\n");
    std::exit(1);
  }
  const std::string target = "/events?token=" + url_encode(k.token) + "&session=" + sid;
  std::vector<std::unique_ptr<SseClient>> readers;
  for (int i = 0; i < subscribers; ++i) {
    readers.push_back(std::make_unique<SseClient>());
    if (!readers.back()->open(k.port, target)) {
      std::fprintf(stderr, "cannot open a stream\n");
      std::exit(1);
    }
  }
  std::vector<long> counts(subscribers, 0);
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int i = 0; i < subscribers; ++i) {
    threads.emplace_back([&, i] {
      while (auto e = readers[i]->next(60000)) {
        ++counts[i];
        if (e->event == "turn.completed") break;
      }
    });
  }
  if (k.api("POST", "/sessions/" + sid + "/turns", {{"text", "go"}}).status != 200) std::exit(1);
  for (auto& t : threads) t.join();
  Delivery d;
  d.seconds = seconds_since(t0);
  for (long c : counts) d.events += c;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int replay_events = 10000;
  TempDir home;
  KernelProcess kernel(home.path());
  std::string error;
  if (!kernel.start(error)) {
    std::fprintf(stderr, "kernel did not start: %s\n", error.c_str());
    return 1;
  }
  std::printf("kernel-events benchmark (kernel %s, %d pieces per turn)\n", kernel_binary().c_str(), pieces);

  // Warm-up: page cache, SQLite file growth, first connections.
  deliver(kernel, 1, 2000);

  for (int subscribers : {1, 8}) {
    Delivery d = deliver(kernel, subscribers, pieces);
    double kernel_rate = d.events / d.seconds;
    double base = serialise_seconds(static_cast<int>(d.events));
    double base_rate = d.events / base;
    std::printf("delivery to %d subscriber%s: %ld events in %.3f s = %.0f events/s; baseline (in-process "
                "serialisation of the same events) %.0f events/s; ratio kernel/baseline %.3f\n",
                subscribers, subscribers == 1 ? "" : "s", d.events, d.seconds, kernel_rate, base_rate,
                kernel_rate / base_rate);
  }

  // A session of exactly 10,000 stored events: session.created, session.status, then a turn of
  // session.status running + turn.started + pieces + turn.completed + session.status idle.
  const std::string sid = new_session(kernel);
  const int turn_pieces = replay_events - 2 - 4;
  kernel.control("POST", "/control/script", {{"sessionId", sid}, {"steps", delta_script(turn_pieces)}});
  {
    SseClient live;
    live.open(kernel.port, "/events?token=" + url_encode(kernel.token) + "&session=" + sid);
    kernel.api("POST", "/sessions/" + sid + "/turns", {{"text", "go"}});
    live.until("turn.completed", 120000);
    live.next(5000);  // the closing session.status
  }
  SseClient replay;
  auto t0 = Clock::now();
  replay.open(kernel.port, "/events?token=" + url_encode(kernel.token) + "&session=" + sid + "&since=0");
  long got = 0;
  while (auto e = replay.next(10000)) {
    ++got;
    if (got == replay_events) break;
  }
  double replay_s = seconds_since(t0);
  double base = serialise_seconds(replay_events);
  std::printf("replay of a %d-event session: %ld events in %.3f s; baseline (in-process serialisation) %.3f s; "
              "ratio kernel/baseline %.2f\n",
              replay_events, got, replay_s, base, replay_s / base);
  kernel.stop();
  return got == replay_events ? 0 : 1;
}
