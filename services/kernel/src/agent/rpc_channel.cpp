/*
 * Runs the agent as a child process and speaks JSON-RPC with it, one message a line, over its
 * stdin and stdout. Outgoing messages queue in send and leave one at a time through pump_writes;
 * incoming bytes are split in on_stdout and sorted by dispatch into requests, notifications and
 * replies. The state sits in Impl, which each asynchronous call keeps alive with a shared_ptr of
 * its own, so a callback may arrive after the RpcChannel is gone and then sees closed. There are
 * no locks: callers must be on the main loop's thread.
 */
#include "agent/rpc_channel.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>

namespace k27 {

namespace {

constexpr gsize k_read_chunk = 64 * 1024;
constexpr size_t k_stderr_line_keep = 2000;

// Groups started and not yet sent SIGKILL. One that is ending stays listed through its grace time,
// so kill_all_now still reaches it.
std::set<pid_t>& live_groups() {
  static std::set<pid_t> groups;
  return groups;
}

void end_group(pid_t pgid) {
  // A pgid of 0 must stop here, since kill on 0 would signal the kernel's own group. The negative
  // number below signals the whole group, so processes the agent started and left in it go too.
  if (pgid <= 0) return;
  kill(-pgid, SIGTERM);
  g_timeout_add(RpcChannel::k_kill_grace_ms, [](gpointer p) -> gboolean {
    pid_t g = static_cast<pid_t>(GPOINTER_TO_INT(p));
    kill(-g, SIGKILL);
    live_groups().erase(g);
    return G_SOURCE_REMOVE;
  }, GINT_TO_POINTER(pgid));
}

// Runs in the child between fork and exec. Leading a new group makes the group id equal to the
// pid, which start relies on.
void child_setup(gpointer) {
  setpgid(0, 0);
  // Should the kernel die without cleaning up, its direct child goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

std::string preview(const std::string& line) {
  std::string p = line.substr(0, 80);
  for (char& c : p)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return p;
}

}  // namespace

struct RpcChannel::Impl {
  Handlers handlers;
  GSubprocess* process = nullptr;
  GCancellable* cancel = g_cancellable_new();
  pid_t pgid = 0;
  bool closed = false;    // no callback is called any more
  bool exited = false;
  bool stdout_eof = false;
  int exit_status = 0;
  std::string buffer;      // stdout not yet split into lines
  std::string err_buffer;  // stderr not yet split into lines
  std::string last_stderr;
  std::deque<std::string> out;
  bool writing = false;
  int64_t next_id = 1;
  std::map<int64_t, Reply> pending;

  ~Impl() {
    g_object_unref(cancel);
    if (process) g_object_unref(process);
  }

  // Closes in silence: replies still pending are dropped uncalled. closed is set first so that
  // callbacks set off by the cancel stop early, and as they finish they release their hold on
  // Impl.
  void close_process() {
    if (closed) return;
    closed = true;
    g_cancellable_cancel(cancel);
    end_group(pgid);
    handlers = Handlers{};
    pending.clear();
  }

  void log(const char* dir, const std::string& text) {
    if (auto h = handlers.log) h(dir, text);
  }

  // Ends the conversation: pending replies and the owner learn why, then the process goes.
  void broken(const std::string& reason) {
    if (closed) return;
    // Moved out because a reply may start a request or close the channel while the loop runs. keep
    // holds Impl in case the owner destroys the channel meanwhile.
    auto replies = std::move(pending);
    pending.clear();
    auto fault = handlers.fault;
    auto keep = self.lock();
    Json error = {{"code", k_broken_code}, {"message", reason}};
    for (auto& [id, reply] : replies) {
      if (closed) break;
      if (reply) reply(nullptr, &error);
    }
    // The channel is closed before the owner hears of it; close_process clears the handlers, which
    // is why fault was copied above.
    close_process();
    if (fault) fault(reason);
  }

  void send(const Json& message) {
    if (closed) return;
    std::string line = dump_json(message);
    log("out", line);
    line += '\n';
    out.push_back(std::move(line));
    pump_writes();
  }

  void pump_writes() {
    // One write runs at a time, so messages cannot mix. The front string must stay in place until
    // its write finishes, which holds because push_back on a deque does not move its elements and
    // the popping is left to the callback.
    if (writing || out.empty() || closed) return;
    writing = true;
    GOutputStream* in = g_subprocess_get_stdin_pipe(process);
    auto* hold = new std::shared_ptr<Impl>(self.lock());
    g_output_stream_write_all_async(
        in, out.front().data(), out.front().size(), G_PRIORITY_DEFAULT, cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Impl>> h(static_cast<std::shared_ptr<Impl>*>(data));
          Impl& me = **h;
          GError* e = nullptr;
          bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, &e);
          g_clear_error(&e);
          me.writing = false;
          if (me.closed) return;
          me.out.pop_front();
          // A closed stdin shows up as its exit soon after; nothing more to send meanwhile.
          if (!ok) {
            me.out.clear();
            return;
          }
          me.pump_writes();
        },
        hold);
  }

  void read_more(bool err) {
    GInputStream* stream = err ? g_subprocess_get_stderr_pipe(process) : g_subprocess_get_stdout_pipe(process);
    auto* hold = new std::shared_ptr<Impl>(self.lock());
    auto cb = err ? &Impl::on_stderr : &Impl::on_stdout;
    g_input_stream_read_bytes_async(stream, k_read_chunk, G_PRIORITY_DEFAULT, cancel, cb, hold);
  }

  static void on_stdout(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<Impl>> h(static_cast<std::shared_ptr<Impl>*>(data));
    Impl& me = **h;
    // Null on an error or a cancel; while the channel is open, that is handled like the end of the
    // stream.
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, nullptr);
    if (me.closed) {
      if (bytes) g_bytes_unref(bytes);
      return;
    }
    gsize size = 0;
    const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (!bytes || size == 0) {
      if (bytes) g_bytes_unref(bytes);
      me.stdout_eof = true;
      me.maybe_ended();
      return;
    }
    me.buffer.append(chunk, size);
    g_bytes_unref(bytes);
    size_t start = 0;
    // A handler called by dispatch may close the channel, so closed is checked before each line.
    // With {"a":1}, a newline and {"b in the buffer, the first is dispatched and {"b waits for the
    // next read.
    while (!me.closed) {
      size_t nl = me.buffer.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = me.buffer.substr(start, nl - start);
      start = nl + 1;
      me.dispatch(line);
    }
    if (me.closed) return;
    me.buffer.erase(0, start);
    // Measured after the complete lines are gone, so it bounds a single unfinished message.
    if (me.buffer.size() > k_max_message_bytes) {
      me.log("note", "message over " + std::to_string(k_max_message_bytes) + " bytes; agent ended");
      me.broken("the agent sent a message larger than " + std::to_string(k_max_message_bytes / (1024 * 1024)) +
                " MiB");
      return;
    }
    me.read_more(false);
  }

  static void on_stderr(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<Impl>> h(static_cast<std::shared_ptr<Impl>*>(data));
    Impl& me = **h;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, nullptr);
    gsize size = 0;
    const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    // The end of stderr just stops the reading; maybe_ended does not wait for it.
    if (me.closed || !bytes || size == 0) {
      if (bytes) g_bytes_unref(bytes);
      return;
    }
    me.err_buffer.append(chunk, size);
    g_bytes_unref(bytes);
    size_t nl;
    while ((nl = me.err_buffer.find('\n')) != std::string::npos) {
      std::string line = me.err_buffer.substr(0, std::min(nl, k_stderr_line_keep));
      me.err_buffer.erase(0, nl + 1);
      if (!line.empty()) me.last_stderr = line;
      me.log("stderr", line);
    }
    // The rest of an overlong unfinished line is thrown away, so a stream with no newline cannot
    // grow the buffer beyond 2000 bytes plus one read.
    if (me.err_buffer.size() > k_stderr_line_keep) me.err_buffer.erase(k_stderr_line_keep);
    me.read_more(true);
  }

  static void on_exit(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<Impl>> h(static_cast<std::shared_ptr<Impl>*>(data));
    Impl& me = **h;
    GError* e = nullptr;
    bool waited = g_subprocess_wait_finish(G_SUBPROCESS(src), res, &e);
    g_clear_error(&e);
    if (!waited || me.closed) return;
    me.exited = true;
    // An exit gives its status, 0 or more; a signal gives its negative, so 9 is stored as -9 and
    // maybe_ended reports "killed by signal 9".
    me.exit_status = g_subprocess_get_if_exited(G_SUBPROCESS(src)) ? g_subprocess_get_exit_status(G_SUBPROCESS(src))
                                                                   : -g_subprocess_get_term_sig(G_SUBPROCESS(src));
    me.maybe_ended();
  }

  // The end is reported once both the exit and the last of stdout are in, so that an answer
  // written just before exiting is still read.
  void maybe_ended() {
    if (closed || !exited || !stdout_eof) return;
    std::string reason = exit_status >= 0 ? "the agent exited with status " + std::to_string(exit_status)
                                          : "the agent was killed by signal " + std::to_string(-exit_status);
    if (!last_stderr.empty()) reason += " (" + preview(last_stderr) + ")";
    broken(reason);
  }

  void dispatch(const std::string& raw) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    log("in", line);
    auto parsed = parse_json(line);
    // A single stray line on stdout, such as a debug print, is enough to end the conversation;
    // blank lines were passed over above.
    if (!parsed || !parsed->is_object()) {
      broken("the agent wrote something that is not a protocol message: \"" + preview(line) + "\"");
      return;
    }
    Json& m = *parsed;
    auto keep = self.lock();
    if (m.contains("method") && m["method"].is_string()) {
      const std::string method = m["method"];
      const Json params = m.contains("params") ? std::move(m["params"]) : Json::object();
      // Copies: a handler may end this channel, which drops the stored ones.
      if (m.contains("id") && !m["id"].is_null()) {
        if (auto h = handlers.request) h(method, params, m["id"]);
      } else if (auto h = handlers.notification) {
        h(method, params);
      }
      return;
    }
    if (m.contains("id") && m["id"].is_number_integer()) {
      auto it = pending.find(m["id"].get<int64_t>());
      // An answer to an unknown or already answered id is ignored.
      if (it == pending.end()) return;
      // Taken out of pending before it is called, since the reply may send new requests or end the
      // channel.
      Reply reply = std::move(it->second);
      pending.erase(it);
      if (m.contains("error")) {
        Json error = m["error"].is_object() ? m["error"] : Json{{"code", -32603}, {"message", "agent error"}};
        // A reply can count on the error having a text message.
        if (!error.contains("message") || !error["message"].is_string()) error["message"] = "agent error";
        if (reply) reply(nullptr, &error);
      } else {
        Json result = m.value("result", Json());
        if (reply) reply(&result, nullptr);
      }
    }
  }

  // Weak, since a strong pointer to itself would keep Impl alive for good.
  std::weak_ptr<Impl> self;
};

RpcChannel::RpcChannel(Handlers handlers) : m_impl(std::make_shared<Impl>()) {
  m_impl->self = m_impl;
  m_impl->handlers = std::move(handlers);
}

RpcChannel::~RpcChannel() { m_impl->close_process(); }

bool RpcChannel::start(const ProcessLaunch& launch, std::string& error) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  std::vector<const char*> env;
  for (const auto& e : launch.env) env.push_back(e.c_str());
  env.push_back(nullptr);
  // launch.env is the child's whole environment; variables of the kernel that are not listed there
  // are not inherited.
  g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(env.data()));
  if (!launch.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, launch.cwd.c_str());
  g_subprocess_launcher_set_child_setup(launcher, child_setup, nullptr, nullptr);
  std::vector<const char*> argv;
  for (const auto& a : launch.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* e = nullptr;
  GSubprocess* p = g_subprocess_launcher_spawnv(launcher, argv.data(), &e);
  g_object_unref(launcher);
  if (!p) {
    error = e ? e->message : "cannot start the agent";
    g_clear_error(&e);
    return false;
  }
  m_impl->process = p;
  const char* id = g_subprocess_get_identifier(p);
  // GLib gives no identifier once the process has ended; pgid is then 0 and end_group does
  // nothing.
  m_impl->pgid = id ? static_cast<pid_t>(std::atoi(id)) : 0;
  if (m_impl->pgid > 0) live_groups().insert(m_impl->pgid);
  // Both pipes are read from the start, as a full stderr pipe would block the agent.
  m_impl->read_more(false);
  m_impl->read_more(true);
  g_subprocess_wait_async(p, m_impl->cancel, &Impl::on_exit, new std::shared_ptr<Impl>(m_impl));
  return true;
}

void RpcChannel::request(const std::string& method, Json params, Reply reply) {
  // After closing, the reply is dropped without being called.
  if (m_impl->closed) return;
  const int64_t id = m_impl->next_id++;
  m_impl->pending[id] = std::move(reply);
  m_impl->send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
}

void RpcChannel::notify(const std::string& method, Json params) {
  m_impl->send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// The id goes back as the agent gave it, number or string.
void RpcChannel::respond(const Json& id, Json result) {
  m_impl->send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void RpcChannel::respond_error(const Json& id, int code, const std::string& message) {
  m_impl->send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void RpcChannel::fail(const std::string& reason) {
  // Logged first, because broken clears the log handler.
  m_impl->log("note", reason);
  m_impl->broken(reason);
}

pid_t RpcChannel::pid() const { return m_impl->pgid; }

// Needs no main loop, unlike end_group, whose SIGKILL waits on a timer.
void RpcChannel::kill_all_now() {
  for (pid_t g : live_groups()) kill(-g, SIGKILL);
  live_groups().clear();
}

}  // namespace k27
