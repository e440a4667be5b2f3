/*
 * Runs one agent process and talks to it over an RpcChannel, as a chain of callbacks on the GLib
 * main loop. ensure_ready leads through start, the `initialize` answer and open_session to
 * became_ready, which calls the stored waiter; only then does prompt accept text. A fault drops
 * the channel and tells the waiter and the running turn, but keeps the agent's session id for a
 * later reload. A cancelled prompt stays open until the agent answers it, and that holds back the
 * next one.
 */
#include "agent/agent_session.h"

#include "version.h"

namespace k27 {

namespace {

constexpr int k_method_not_found = -32601;
constexpr int k_refused = -32000;

// The value of the first matching entry, or empty when there is none. The "=" belongs to the
// prefix, so PATH finds PATH=/usr/bin but not PATHEXT=x.
std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& e : env)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return {};
}

// Our own extensions, under the k27 key of an agent's capabilities' _meta.
bool k27_capability(const Json& caps, const char* name) {
  if (!caps.is_object() || !caps.contains("_meta") || !caps["_meta"].is_object()) return false;
  const Json& meta = caps["_meta"];
  return meta.contains("k27") && meta["k27"].is_object() && meta["k27"].value(name, false);
}

}  // namespace

AgentSession::AgentSession(AgentCommand command, std::string cwd, std::vector<std::string> env,
                           std::shared_ptr<ProtocolLog> log)
    : m_command(std::move(command)), m_cwd(std::move(cwd)), m_env(std::move(env)), m_log(std::move(log)) {}

// Both timers carry a bare pointer to this object and must not fire after it is gone.
AgentSession::~AgentSession() {
  clear_timer(m_start_timer);
  clear_timer(m_grace_timer);
}

void AgentSession::clear_timer(guint& timer) {
  if (timer) g_source_remove(timer);
  timer = 0;
}

void AgentSession::ensure_ready(std::function<void(const std::string& error)> then) {
  // One waiter is kept, the latest. While the agent is still starting, storing it is all that
  // happens here; became_ready or fault calls it.
  m_waiter = std::move(then);
  if (m_channel && m_prompt_open) {
    // The last prompt was cancelled and has not answered yet: give it a moment, then restart.
    if (!m_grace_timer)
      m_grace_timer = g_timeout_add(k_cancel_grace_ms, [](gpointer p) -> gboolean {
        auto* self = static_cast<AgentSession*>(p);
        self->m_grace_timer = 0;
        self->m_log->add("note", "the cancelled prompt did not answer; restarting the agent");
        // This runs from the main loop and not inside a channel callback, so the channel can be
        // destroyed on the spot, unlike in fault. The waiter stays in place and is served by the
        // new start.
        self->m_channel.reset();
        self->m_prompt_open = false;
        self->m_ready = false;
        self->start();
        return G_SOURCE_REMOVE;
      }, this);
    return;
  }
  if (m_channel && m_ready) {
    // Moved out before the call, since the callback may come back in and store a new waiter that
    // must not be wiped afterwards.
    auto waiter = std::move(m_waiter);
    m_waiter = nullptr;
    waiter("");
    return;
  }
  if (!m_channel) start();
}

void AgentSession::start() {
  m_ready = false;
  m_initialized = false;
  // The lookup uses the PATH of the environment the agent is launched with.
  auto program = find_program(m_command.command, env_value(m_env, "PATH"));
  if (!program) {
    fault("cannot find the agent's program \"" + m_command.command + "\"");
    return;
  }
  RpcChannel::Handlers h;
  h.request = [this](const std::string& method, const Json& params, const Json& id) { on_request(method, params, id); };
  h.notification = [this](const std::string& method, const Json& params) { on_notification(method, params); };
  h.fault = [this](const std::string& reason) { fault(reason); };
  // The handler holds its own share of the log, so the log lives as long as the channel can write
  // to it.
  auto log = m_log;
  h.log = [log](const char* direction, const std::string& text) { log->add(direction, text); };
  m_channel = std::make_unique<RpcChannel>(std::move(h));
  ProcessLaunch launch;
  launch.argv.push_back(*program);
  for (const auto& a : m_command.args) launch.argv.push_back(a);
  launch.cwd = m_cwd;
  launch.env = m_env;
  std::string error;
  m_log->add("note", "starting " + *program);
  if (!m_channel->start(launch, error)) {
    m_channel.reset();
    fault("cannot start the agent: " + error);
    return;
  }
  // One limit covers both `initialize` and the opening of the session; became_ready and fault stop
  // it. m_initialized tells which of the two steps was still pending.
  m_start_timer = g_timeout_add_seconds(static_cast<guint>(m_command.start_timeout_sec), [](gpointer p) -> gboolean {
    auto* self = static_cast<AgentSession*>(p);
    self->m_start_timer = 0;
    const std::string secs = std::to_string(self->m_command.start_timeout_sec);
    if (self->m_channel)
      self->m_channel->fail(self->m_initialized ? "the agent did not open a session within " + secs + " s"
                                                : "the agent did not answer initialize within " + secs + " s");
    return G_SOURCE_REMOVE;
  }, this);
  Json params = {{"protocolVersion", k_protocol_version},
                 {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", false}}},
                 {"clientInfo", {{"name", "k27-kernel"}, {"version", k_kernel_version}}}};
  m_channel->request("initialize", params, [this](const Json* result, const Json* error) {
    if (error) return;  // the channel reports faults itself; an error answer is one
    const Json r = result && result->is_object() ? *result : Json::object();
    auto version = get_int(r, "protocolVersion");
    // A missing version is turned down like a different one and shows as "?" in the message.
    if (!version || *version != k_protocol_version) {
      m_channel->fail("the agent speaks protocol version " + (version ? std::to_string(*version) : std::string("?")) +
                      "; this kernel speaks " + std::to_string(k_protocol_version));
      return;
    }
    const Json caps = r.value("agentCapabilities", Json::object());
    // These are set again from each new process's answer, and before open_session, which chooses
    // between load and new by m_can_load.
    m_initialized = true;
    m_can_load = caps.is_object() && caps.value("loadSession", false);
    m_marks_messages = k27_capability(caps, "messageCompleted");
    m_can_steer = k27_capability(caps, "steer");
    open_session();
  });
}

void AgentSession::open_session() {
  auto opened = [this](const Json* result, const Json* error) {
    if (error) return;
    // For `session/load` an empty object arrives here, so the id already held stays; `session/new`
    // has to bring one.
    if (auto id = result ? get_string(*result, "sessionId") : std::nullopt) m_session_id = *id;
    if (m_session_id.empty()) {
      m_channel->fail("the agent opened no session");
      return;
    }
    became_ready();
  };
  if (!m_session_id.empty() && m_can_load) {
    // Back after a restart: the agent reloads the conversation (its replay is not this turn's).
    m_channel->request("session/load", Json{{"sessionId", m_session_id}, {"cwd", m_cwd}, {"mcpServers", Json::array()}},
                       [opened](const Json*, const Json* error) {
                         Json ok = Json::object();
                         opened(error ? nullptr : &ok, error);
                       });
    return;
  }
  // The old id must go first, or an answer without a sessionId would pass the check in opened on
  // the strength of it.
  m_session_id.clear();
  m_channel->request("session/new", Json{{"cwd", m_cwd}, {"mcpServers", Json::array()}}, opened);
}

// Reached from a fresh start and also when a cancelled prompt answers at last; in the second case
// the start timer is already 0.
void AgentSession::became_ready() {
  clear_timer(m_start_timer);
  m_ready = true;
  if (m_waiter) {
    auto waiter = std::move(m_waiter);
    m_waiter = nullptr;
    waiter("");
  }
}

void AgentSession::fault(const std::string& reason) {
  m_log->add("note", reason);
  clear_timer(m_start_timer);
  clear_timer(m_grace_timer);
  // Dropped on a later loop turn: this may run inside the channel's own callback.
  if (m_channel) {
    auto* dying = m_channel.release();
    g_idle_add([](gpointer p) -> gboolean {
      delete static_cast<RpcChannel*>(p);
      return G_SOURCE_REMOVE;
    }, dying);
  }
  m_ready = false;
  m_prompt_open = false;
  // Dropped without being called, as there is no channel left to answer on.
  m_open_permissions.clear();
  // The callbacks leave the members before they run: one of them may start the agent or a prompt
  // again, and what it stores must survive.
  auto* listener = m_listener;
  auto done = std::move(m_done);
  m_listener = nullptr;
  m_done = nullptr;
  auto waiter = std::move(m_waiter);
  m_waiter = nullptr;
  if (waiter) waiter(reason);
  // The listener hears the fault in place of done, so that one prompt is not ended twice.
  if (listener) listener->on_fault(reason);
  else if (done) done(Json(), reason);
}

// Needs a successful ensure_ready first; otherwise done hears an error at once. The listener is a
// bare pointer, used until the answer, a fault or cancel, and must live that long.
void AgentSession::prompt(const std::string& text, const Json& meta, AgentListener* listener, PromptDone done) {
  if (!m_channel || !m_ready) {
    done(Json(), "the agent is not running");
    return;
  }
  m_listener = listener;
  m_done = std::move(done);
  m_prompt_open = true;
  Json params = {{"sessionId", m_session_id}, {"prompt", Json::array({Json{{"type", "text"}, {"text", text}}})}};
  if (meta.is_object() && !meta.empty()) params["_meta"] = meta;
  m_channel->request("session/prompt", params, [this](const Json* result, const Json* error) {
    // A broken agent is reported as a fault, right after this, not as the agent's own answer.
    if (error && error->value("code", 0) == RpcChannel::k_broken_code) return;
    // Cleared before done is called, because done may send the next prompt from inside, as a turn
    // with queued steering text does.
    m_prompt_open = false;
    m_listener = nullptr;
    auto done = std::move(m_done);
    m_done = nullptr;
    if (done) {
      if (error) done(Json(), error->value("message", "agent error"));
      else done(result ? *result : Json(), "");
    } else if (m_waiter && m_channel) {
      // The cancelled prompt answered: the next one may go.
      clear_timer(m_grace_timer);
      became_ready();
    }
  });
}

// m_prompt_open stays true, since the agent still owes an answer and ensure_ready waits for it.
// The waiter is dropped too, so a turn cancelled during startup is not called once the agent is
// ready.
void AgentSession::cancel() {
  m_listener = nullptr;
  m_done = nullptr;
  m_waiter = nullptr;
  // With the map emptied first, a later answer from the user no longer finds its key and is
  // ignored.
  auto open = std::move(m_open_permissions);
  m_open_permissions.clear();
  for (auto& [id, answer] : open) answer();
  if (m_channel && m_prompt_open) m_channel->notify("session/cancel", Json{{"sessionId", m_session_id}});
}

// True means the text was sent; as a notification it gets no reply that would confirm it.
bool AgentSession::steer(const std::string& text) {
  if (!m_channel || !m_prompt_open || !m_can_steer) return false;
  m_channel->notify("_k27/steer", Json{{"sessionId", m_session_id}, {"text", text}});
  return true;
}

void AgentSession::answer_permission(const Json& id, const Json& options, const std::string& kind) {
  if (!m_channel) return;
  if (kind == "cancelled") {
    m_channel->respond(id, Json{{"outcome", {{"outcome", "cancelled"}}}});
    return;
  }
  // The option of the wanted kind; an agent that offers no "always" gets the one-time allow.
  std::string chosen;
  const bool allow = kind.rfind("allow", 0) == 0;
  // Two passes, the exact kind first: "allow_always" against an agent offering just "allow_once"
  // finds nothing in the first and takes the one-time option in the second. "reject_once" falls
  // back to "reject_always" in the same way.
  for (const char* want : {kind.c_str(), allow ? "allow_once" : "reject_always"}) {
    for (const auto& o : options.is_array() ? options : Json::array())
      if (chosen.empty() && o.is_object() && o.value("kind", "") == want) chosen = o.value("optionId", "");
  }
  if (chosen.empty()) {
    m_channel->respond(id, Json{{"outcome", {{"outcome", "cancelled"}}}});
    return;
  }
  m_channel->respond(id, Json{{"outcome", {{"outcome", "selected"}, {"optionId", chosen}}}});
}

void AgentSession::on_request(const std::string& method, const Json& params, const Json& id) {
  if (method == "session/request_permission") {
    const Json options = params.value("options", Json::array());
    if (!m_listener) {
      // Nothing runs (a cancelled turn, or a replay): nothing may be allowed.
      answer_permission(id, options, "cancelled");
      return;
    }
    // The serialized id is the key, which keeps the number 7 and the string "7" apart.
    const std::string key = dump_json(id);
    m_open_permissions[key] = [this, id, options] { answer_permission(id, options, "cancelled"); };
    m_listener->on_permission(params, [this, id, options, key](const std::string& kind) {
      // The erase lets this answer through once, and not at all after cancel or a fault has
      // emptied the map.
      if (!m_open_permissions.erase(key)) return;
      answer_permission(id, options, kind);
    });
    return;
  }
  if (method == "fs/read_text_file" || method == "fs/write_text_file") {
    std::string error;
    auto result = method == "fs/read_text_file" ? m_gate.read(params, error) : m_gate.write(params, error);
    m_log->add("note", method + " " + params.value("path", "") + (result ? ": done" : ": refused, " + error));
    if (result) m_channel->respond(id, *result);
    else m_channel->respond_error(id, k_refused, error);
    return;
  }
  m_channel->respond_error(id, k_method_not_found, "this client does not offer " + method);
}

void AgentSession::on_notification(const std::string& method, const Json& params) {
  // Without a listener no turn is running: the replay of `session/load` and the tail of a
  // cancelled prompt end here.
  if (!m_listener) return;
  if (method == "session/update") {
    if (params.contains("update") && params["update"].is_object()) m_listener->on_update(params["update"]);
  } else if (!method.empty() && method[0] == '_') {
    m_listener->on_extension(method, params);
  }
}

}  // namespace k27
