// k27-demo-agent: the demonstration agent as a program of its own that speaks the Agent Client
// Protocol on its stdio, so that the kernel plays it exactly as it plays a real agent. A prompt
// whose _meta carries a test script ({"k27": {"script": [...]}}) plays those steps; any other
// plays the demonstration answer. What the kernel must decide (policy, approvals, the cost) is
// left to it: this agent asks permission for every call the policy may govern.
#include <glib.h>

#include <cstdio>
#include <map>
#include <memory>

#include "agent/demo_agent.h"
#include "agent/script.h"
#include "agent/turn_runner.h"
#include "version.h"

namespace {

using k27::Json;

// Turns protocol lines into calls on a TurnRunner, and the runner's hooks back into protocol
// lines. One prompt runs at a time: m_runner is set while one is playing, and its hooks answer the
// request kept in m_prompt_id. The work happens on the main loop's single thread, so the fields
// need no locks.
class DemoAgent {
 public:
  explicit DemoAgent(GMainLoop* loop) : m_loop(loop) {}

  // A line that is not a JSON object is dropped without an answer. One with no method is taken as
  // the kernel's answer to a permission request sent from here.
  void handle(const std::string& line) {
    auto parsed = k27::parse_json(line);
    if (!parsed || !parsed->is_object()) return;
    const Json& m = *parsed;
    const std::string method = m.value("method", "");
    const Json params = m.value("params", Json::object());
    if (method.empty()) {
      on_response(m);
    } else if (method == "initialize") {
      // The two k27 capabilities announce the extensions used below: the _k27/message_completed
      // notification this agent sends and the _k27/steer one it takes.
      respond(m["id"], Json{{"protocolVersion", 1},
                            {"agentCapabilities",
                             {{"loadSession", false}, {"_meta", {{"k27", {{"messageCompleted", true}, {"steer", true}}}}}}},
                            {"agentInfo", {{"name", "k27-demo-agent"}, {"version", k27::k_kernel_version}}},
                            {"authMethods", Json::array()}});
    } else if (method == "session/new") {
      m_cwd = params.value("cwd", "");
      m_session = "demo_" + k27::random_hex(6);
      respond(m["id"], Json{{"sessionId", m_session}});
    } else if (method == "session/prompt") {
      prompt(m["id"], params);
    } else if (method == "session/cancel") {
      if (m_runner) {
        // The cancel gets no answer of its own; instead the pending prompt is answered as
        // cancelled. The runner is stopped first, and end_prompt then empties m_runner, so a
        // second cancel finds nothing to do.
        m_runner->cancel();
        respond(m_prompt_id, Json{{"stopReason", "cancelled"}});
        end_prompt();
      }
    } else if (method == "_k27/steer") {
      if (m_runner) m_runner->steer(params.value("text", ""));
    } else if (m.contains("id")) {
      // A request must get an answer or its sender would wait; an unknown notification has no id
      // and is passed over in silence.
      send(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", {{"code", -32601}, {"message", "unknown method " + method}}}});
    }
  }

 private:
  // Lines written in one main-loop turn go out together, flushed as soon as the turn is over:
  // one write for a burst of pieces instead of one each.
  void send(const Json& message) {
    std::string line = k27::dump_json(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // A nonzero m_flush means a flush is already queued and will take this line along. The
    // callback zeroes it so that the next send queues a new one.
    if (m_flush) return;
    m_flush = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer self) -> gboolean {
      static_cast<DemoAgent*>(self)->m_flush = 0;
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }
  void respond(const Json& id, const Json& result) { send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }
  void update(Json u) {
    send(Json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", m_session}, {"update", std::move(u)}}}});
  }

  // Goes through the canonical name so that the engines' different names for a tool can share one
  // kind; a tool not listed is "other".
  static const char* kind_of(const std::string& tool) {
    const std::string canon = k27::canonical_tool(tool);
    if (canon == "bash") return "execute";
    if (canon == "fs.read") return "read";
    if (canon == "fs.write") return "edit";
    if (canon == "net.fetch") return "fetch";
    return "other";
  }

  void prompt(const Json& id, const Json& params) {
    if (m_runner) {
      send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "a prompt is already running"}}}});
      return;
    }
    std::string text;
    for (const auto& block : params.value("prompt", Json::array()))
      if (block.is_object() && block.value("type", "") == "text") text += block.value("text", "");
    const Json meta = params.contains("_meta") && params["_meta"].is_object() ? params["_meta"].value("k27", Json::object())
                                                                              : Json::object();
    std::vector<k27::Step> steps;
    bool demo = true;
    if (meta.contains("script")) {
      std::string error;
      auto script = k27::parse_script(meta["script"], error);
      if (!script) {
        // The refusal comes before m_prompt_id and m_runner are touched, so the next prompt can
        // start normally.
        send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", error}}}});
        return;
      }
      steps = std::move(*script);
      demo = false;
    } else {
      steps = k27::demo_steps(k27::DemoRequest{text, meta.value("engine", "claude"), m_cwd, meta.value("lang", "es")});
    }
    // The hooks read these fields, so they are set before the runner starts. Output of the
    // previous prompt's calls is dropped here.
    m_prompt_id = id;
    m_outputs.clear();
    m_runner = std::make_unique<k27::TurnRunner>(std::move(steps), hooks(), text, demo);
    m_runner->start();
  }

  k27::TurnHooks hooks() {
    k27::TurnHooks h;
    h.emit = [this](const std::string& type, Json p) { emit(type, p); };
    // The kernel applies the policy to the permission request.
    h.decide = [](const std::string&, const Json&) { return k27::ToolAction::Ask; };
    h.ask = [this](const std::string& tool, const Json& input, const std::string& risk, bool by_policy,
                   std::function<void(const std::string&)> decided) {
      // A question raised by the policy is about the tool call already announced, so it reuses
      // that call's id. One that is not, or that comes with no call open, gets an id of its own,
      // with the risk as its title.
      const Json call = m_current_call.is_null() || !by_policy
                            ? Json{{"toolCallId", "approval_" + k27::random_hex(6)}, {"title", risk}, {"kind", kind_of(tool)}}
                            : m_current_call;
      Json tool_call = call;
      tool_call["rawInput"] = input;
      tool_call["_meta"] = {{"k27", {{"tool", tool}}}};
      // These ids number this agent's own requests and are separate from the ids the kernel gives
      // to its requests. The callback is stored before the request goes out, and on_response finds
      // it by this id.
      const int64_t rid = m_next_id++;
      m_waiting[rid] = std::move(decided);
      send(Json{{"jsonrpc", "2.0"},
                {"id", rid},
                {"method", "session/request_permission"},
                {"params",
                 {{"sessionId", m_session},
                  {"toolCall", tool_call},
                  {"options", Json::array({Json{{"optionId", "allow_once"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                           Json{{"optionId", "allow_always"}, {"name", "Always"}, {"kind", "allow_always"}},
                                           Json{{"optionId", "reject_once"}, {"name", "Reject"}, {"kind", "reject_once"}}})},
                  {"_meta", {{"k27", {{"askUser", !by_policy}, {"risk", risk}}}}}}}});
      return true;
    };
    h.finish = [this](const std::string& outcome, std::optional<double> cost, const Json& tokens, const std::string& error) {
      if (outcome == "failed") {
        send(Json{{"jsonrpc", "2.0"}, {"id", m_prompt_id}, {"error", {{"code", -32603}, {"message", error}}}});
      } else {
        Json result = {{"stopReason", "end_turn"}};
        // Without a tokens object there is no usage field, and without a cost no costUsd, so the
        // kernel can tell "not reported" from zero. With in 1200 and out 300 the usage holds
        // inputTokens 1200 and outputTokens 300, and cachedReadTokens only if cacheRead was given.
        if (tokens.is_object()) {
          Json usage = {{"inputTokens", tokens.value("in", int64_t{0})}, {"outputTokens", tokens.value("out", int64_t{0})}};
          if (tokens.contains("cacheRead")) usage["cachedReadTokens"] = tokens["cacheRead"];
          result["usage"] = usage;
        }
        if (cost) result["_meta"] = {{"k27", {{"costUsd", *cost}}}};
        respond(m_prompt_id, result);
      }
      end_prompt();
    };
    return h;
  }

  void emit(const std::string& type, const Json& p) {
    if (type == "message.delta") {
      update(Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", p["text"]}}}});
    } else if (type == "reasoning.delta") {
      update(Json{{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", p["text"]}}}});
    } else if (type == "message.completed") {
      send(Json{{"jsonrpc", "2.0"}, {"method", "_k27/message_completed"}, {"params", {{"sessionId", m_session}}}});
    } else if (type == "tool.started") {
      const std::string tool = p["tool"];
      // Kept until the call completes, so that the permission request for it names the same
      // toolCallId.
      m_current_call = Json{{"toolCallId", p["callId"]}, {"title", tool}, {"kind", kind_of(tool)}};
      Json u = m_current_call;
      u["sessionUpdate"] = "tool_call";
      u["status"] = "pending";
      u["rawInput"] = p["input"];
      u["_meta"] = {{"k27", {{"tool", tool}}}};
      update(u);
    } else if (type == "tool.output.delta") {
      // The protocol's tool content replaces what came before: each update carries it all.
      std::string& so_far = m_outputs[p["callId"].get<std::string>()];
      // Chunks "ab" and "cd" go out as "ab" and then "abcd".
      so_far += p.value("chunk", "");
      update(Json{{"sessionUpdate", "tool_call_update"},
                  {"toolCallId", p["callId"]},
                  {"status", "in_progress"},
                  {"content", Json::array({Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", so_far}}}}})}});
    } else if (type == "tool.completed") {
      Json u = {{"sessionUpdate", "tool_call_update"}, {"toolCallId", p["callId"]}, {"status", p.value("ok", true) ? "completed" : "failed"}};
      if (p.contains("summary")) u["_meta"] = {{"k27", {{"summary", p["summary"]}}}};
      update(u);
      // A later question is then no longer tied to this call.
      m_current_call = Json();
    }
  }

  void on_response(const Json& m) {
    if (!m.contains("id") || !m["id"].is_number_integer()) return;
    auto it = m_waiting.find(m["id"].get<int64_t>());
    if (it == m_waiting.end()) return;
    // Moved out first because deciding may run the turn to its end, where end_prompt clears
    // m_waiting under the callback.
    auto decided = std::move(it->second);
    m_waiting.erase(it);
    const Json outcome = m.value("result", Json::object()).value("outcome", Json::object());
    std::string option = outcome.value("outcome", "") == "selected" ? outcome.value("optionId", "") : "";
    if (!m_runner) return;
    // An error, a cancelled outcome or an unknown option matches neither id and counts as a
    // refusal.
    decided(option == "allow_once" ? "allow" : option == "allow_always" ? "allow_always" : "deny");
  }

  void end_prompt() {
    // The runner may be inside its own callback: it goes on a later loop turn.
    if (m_runner) {
      // Releasing empties m_runner at once, so a new prompt is accepted even before the old runner
      // is deleted.
      auto* r = m_runner.release();
      g_idle_add([](gpointer p) -> gboolean {
        delete static_cast<k27::TurnRunner*>(p);
        return G_SOURCE_REMOVE;
      }, r);
    }
    m_waiting.clear();
  }

  GMainLoop* m_loop;
  std::string m_session = "demo";
  std::string m_cwd;
  Json m_prompt_id;
  Json m_current_call;
  std::unique_ptr<k27::TurnRunner> m_runner;
  std::map<int64_t, std::function<void(const std::string&)>> m_waiting;
  std::map<std::string, std::string> m_outputs;
  int64_t m_next_id = 1;
  guint m_flush = 0;
};

struct Reader {
  DemoAgent* agent;
  GMainLoop* loop;
};

// Reads until the channel has no full line left; a partial line stays in the channel's buffer
// until the rest comes.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* r = static_cast<Reader*>(data);
  while (true) {
    gchar* line = nullptr;
    gsize len = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &len, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL) {
      std::string text(line, len);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      r->agent->handle(text);
      continue;
    }
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    // The kernel closed our stdin (or it broke): nothing more will come.
    g_main_loop_quit(r->loop);
    return G_SOURCE_REMOVE;
  }
}

}  // namespace

// The agent and the reader live on this stack frame, which is enough because the loop's callbacks
// run inside g_main_loop_run. Lines still unflushed when the loop ends are written as the process
// exits, which flushes stdout.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::printf("k27-demo-agent %s\n", k27::k_kernel_version);
    return 0;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  DemoAgent agent(loop);
  Reader reader{&agent, loop};
  GIOChannel* in = g_io_channel_unix_new(0);
  // No encoding means raw bytes: with the default one, invalid UTF-8 would be a channel error and
  // on_input would quit the loop.
  g_io_channel_set_encoding(in, nullptr, nullptr);
  // on_input relies on this: its loop ends on G_IO_STATUS_AGAIN, where a blocking read would stall
  // the main loop.
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &reader);
  g_main_loop_run(loop);
  g_io_channel_unref(in);
  g_main_loop_unref(loop);
  return 0;
}
