/*
 * Starts an agent's program, sends it one `initialize` request and reports through the callback
 * whether a result came. The answer, a channel fault, a failed start and the timer all end in the
 * same finish, where the first to arrive wins. A program that cannot be found is reported at once,
 * before anything is allocated.
 */
#include "agent/agent_probe.h"

#include <glib.h>

#include "agent/rpc_channel.h"
#include "version.h"

namespace k27 {

namespace {

// Lives on the heap with no other owner: finish schedules the delete, so each path after the
// allocation has to end there.
struct Probe {
  std::function<void(Json)> done;
  std::unique_ptr<RpcChannel> channel;
  guint timer = 0;

  // Answers once; the probe (and with it the agent) goes on a later loop turn, since this may
  // run inside the channel's own callback.
  void finish(Json result) {
    if (!done) return;
    // Emptying done first turns a second finish, such as a fault after the timeout, into a no-op,
    // so the delete is scheduled once.
    auto d = std::move(done);
    done = nullptr;
    if (timer) g_source_remove(timer);
    timer = 0;
    g_idle_add([](gpointer p) -> gboolean {
      delete static_cast<Probe*>(p);
      return G_SOURCE_REMOVE;
    }, this);
    d(std::move(result));
  }
};

}  // namespace

void probe_agent(const AgentCommand& command, unsigned timeout_ms, std::function<void(Json)> done) {
  const char* path_env = g_getenv("PATH");
  auto program = find_program(command.command, path_env ? path_env : "");
  if (!program) {
    done(Json{{"ok", false}});
    return;
  }
  auto* probe = new Probe();
  probe->done = std::move(done);
  RpcChannel::Handlers h;
  h.fault = [probe](const std::string&) { probe->finish(Json{{"ok", false}}); };
  probe->channel = std::make_unique<RpcChannel>(std::move(h));
  ProcessLaunch launch;
  launch.argv.push_back(*program);
  for (const auto& a : command.args) launch.argv.push_back(a);
  launch.cwd = g_get_home_dir();
  launch.env = agent_environment(command, {});
  std::string error;
  if (!probe->channel->start(launch, error)) {
    probe->finish(Json{{"ok", false}});
    return;
  }
  probe->timer = g_timeout_add(timeout_ms, [](gpointer p) -> gboolean {
    auto* probe = static_cast<Probe*>(p);
    // G_SOURCE_REMOVE already ends this source; with the id still set, finish would remove it a
    // second time.
    probe->timer = 0;
    probe->finish(Json{{"ok", false}});
    return G_SOURCE_REMOVE;
  }, probe);
  Json params = {{"protocolVersion", 1},
                 {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
                 {"clientInfo", {{"name", "k27-kernel"}, {"version", k_kernel_version}}}};
  probe->channel->request("initialize", params, [probe](const Json* result, const Json*) {
    // Without a result, the fault handler or the timer gives the negative answer.
    if (!result) return;
    Json answer = {{"ok", true}};
    const Json info = result->value("agentInfo", Json::object());
    if (info.is_object())
      if (auto version = get_string(info, "version")) answer["version"] = *version;
    probe->finish(std::move(answer));
  });
}

}  // namespace k27
