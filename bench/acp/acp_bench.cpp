// Per-event overhead of the agent protocol path. The same scripted answer of N text pieces is
// played twice in this process's main loop:
//   1. in process: the turn runner calls the kernel's event hook directly (the baseline);
//   2. over the protocol: the demonstration agent plays it as a child process, each piece a
//      session/update line on its stdout, read, parsed and mapped by the kernel's agent turn.
// Both hooks serialise the event payload as the kernel does before storing it. The agent is
// started and its session opened before timing starts. Printed: both times, their ratio, and, on
// a one-piece answer, the time from sending the prompt to the delta reaching the hook (a bound on
// the agent-write-to-kernel delay from above).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_session.h"
#include "agent/agent_turn.h"
#include "agent/script.h"
#include "agent/turn_runner.h"

using k27::Json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

Json script_of(int pieces) {
  Json steps = Json::array();
  for (int i = 0; i < pieces; ++i) steps.push_back(Json{{"delta", "piece " + std::to_string(i) + " "}});
  return steps;
}

struct Run {
  double total_ms = 0;
  double first_ms = -1;
  size_t events = 0;
};

Run in_process(GMainLoop* loop, const Json& script) {
  std::string error;
  auto steps = k27::parse_script(script, error);
  Run run;
  size_t bytes = 0;
  auto t0 = Clock::now();
  k27::TurnHooks hooks;
  hooks.emit = [&](const std::string&, Json payload) {
    if (run.first_ms < 0) run.first_ms = ms_since(t0);
    bytes += k27::dump_json(payload).size();
    ++run.events;
  };
  hooks.decide = [](const std::string&, const Json&) { return k27::ToolAction::Allow; };
  hooks.ask = [](const std::string&, const Json&, const std::string&, bool, std::function<void(const std::string&)>) { return false; };
  hooks.finish = [&](const std::string&, std::optional<double>, const Json&, const std::string&) {
    run.total_ms = ms_since(t0);
    g_main_loop_quit(loop);
  };
  k27::TurnRunner runner(std::move(*steps), hooks, "bench", false);
  runner.start();
  g_main_loop_run(loop);
  if (bytes == 0) std::fprintf(stderr, "nothing serialised\n");
  return run;
}

Run over_protocol(GMainLoop* loop, const std::shared_ptr<k27::AgentSession>& agent, const Json& script) {
  Run run;
  size_t bytes = 0;
  Clock::time_point t0;
  k27::AgentTurnHooks hooks;
  hooks.emit = [&](const std::string& type, Json payload) {
    if (type == "message.delta" && run.first_ms < 0) run.first_ms = ms_since(t0);
    bytes += k27::dump_json(payload).size();
    ++run.events;
  };
  hooks.decide = [](const std::string&, const Json&) { return k27::ToolAction::Allow; };
  hooks.ask = [](const std::string&, const Json&, const std::string&, std::function<void(const std::string&)>) { return false; };
  hooks.finish = [&](const std::string& outcome, double, const Json&, const std::string& error) {
    run.total_ms = ms_since(t0);
    if (outcome != "completed") std::fprintf(stderr, "turn %s: %s\n", outcome.c_str(), error.c_str());
    g_main_loop_quit(loop);
  };
  hooks.prices = [] { return std::pair{3.0, 15.0}; };
  k27::AgentTurn turn(agent, hooks, "bench", Json{{"k27", {{"script", script}}}});
  t0 = Clock::now();
  turn.start();
  g_main_loop_run(loop);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int rounds = 5;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const Json script = script_of(pieces);

  k27::AgentCommand command = k27::demo_agent_command();
  if (argc > 2) command.command = argv[2];
  auto log = std::make_shared<k27::ProtocolLog>();
  auto agent = std::make_shared<k27::AgentSession>(command, g_get_tmp_dir(), k27::agent_environment(command, {}), log);
  std::string start_error = "pending";
  agent->ensure_ready([&](const std::string& error) {
    start_error = error;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  if (!start_error.empty()) {
    std::fprintf(stderr, "cannot start %s: %s\n", command.command.c_str(), start_error.c_str());
    return 1;
  }

  // The first delta is timed on a one-piece answer, so that it measures the way from the agent's
  // write to the kernel's hook rather than the transfer of a long script.
  const Json one = script_of(1);
  std::vector<double> base, proto, first_base, first_proto;
  for (int i = 0; i < rounds; ++i) {
    first_base.push_back(in_process(loop, one).first_ms);
    first_proto.push_back(over_protocol(loop, agent, one).first_ms);
    Run a = in_process(loop, script);
    Run b = over_protocol(loop, agent, script);
    if (b.events < static_cast<size_t>(pieces)) {
      std::fprintf(stderr, "the protocol run delivered %zu of %d pieces\n", b.events, pieces);
      return 1;
    }
    base.push_back(a.total_ms);
    proto.push_back(b.total_ms);
  }
  const double b = median(base), p = median(proto);
  std::printf("answer of %d pieces, median of %d rounds\n", pieces, rounds);
  std::printf("  in process        %8.2f ms  (%.2f us/event)\n", b, b * 1000 / pieces);
  std::printf("  over the protocol %8.2f ms  (%.2f us/event)\n", p, p * 1000 / pieces);
  std::printf("  ratio             %8.2fx   (target: at most 2x)\n", p / b);
  std::printf("  first delta       %8.2f ms over the protocol, %.3f ms in process (target: within 20 ms)\n",
              median(first_proto), median(first_base));
  agent.reset();
  g_main_loop_unref(loop);
  return 0;
}
