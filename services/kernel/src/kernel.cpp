/*
 * Owns the kernel's stores, services and HTTP servers, and brings them up and down in a fixed
 * order. start() prepares the home, loads the saved state, builds the services, and only then
 * opens the API for requests; the destructor closes the relay and the servers before the services
 * go. With a control port, a second server takes test commands, and requests to the main API first
 * pass through an interceptor that can delay, replace or hold their answers. Outcomes from the
 * services become HTTP responses in respond().
 */
#include "kernel.h"

#include <unistd.h>

#include <cstdio>

#include "accounts.h"
#include "attachments.h"
#include "connections.h"
#include "desktop.h"
#include "k27/clock.h"
#include "messages.h"
#include "relay_service.h"
#include "plugins/plugin_service.h"
#include "routes/routes.h"
#include "sessions.h"
#include "setup.h"
#include "version.h"

namespace k27 {

namespace {

// Every area of the kernel's API. Adding an area (voice, plugins, …) is one more line.
const RouteArea k_api_areas[] = {
    register_session_routes, register_event_routes,      register_approval_routes,
    register_setup_routes,   register_account_routes,    register_usage_routes,
    register_attachment_routes, register_model_routes,   register_voice_routes,
    register_relay_routes,
    register_plugin_routes,
    register_desktop_routes,
};

}  // namespace

Kernel::Kernel(KernelOptions opts)
    : options(std::move(opts)),
      home(options.home),
      secrets(home.secrets_path()),
      config(home.config_path()),
      events(store),
      policy(home.policy_path()) {}

Kernel::~Kernel() {
  // The hourly timer carries a raw pointer to this kernel, so it goes first.
  if (m_prune) g_source_remove(m_prune);
  // The relay link first: it makes requests to this kernel's own API.
  relay.reset();
  // Servers next: no request may reach a service that is being torn down.
  m_api.reset();
  m_control.reset();
}

bool Kernel::start(std::string& error) {
  m_started_ms = now_ms();
  m_started_mono = g_get_monotonic_time();
  // The lock is taken before secrets, config or database are opened, so a second kernel on the
  // same home stops without touching them.
  if (!home.ensure(error) || !home.lock(error)) return false;
  if (!secrets.load(error) || !config.load(error)) return false;
  if (!store.open(home.db_path(), error)) {
    error = "cannot open the kernel database: " + error;
    return false;
  }
  // Must come before prune(), which saves the current seq: with the seq still at 0, it would
  // overwrite the remembered number.
  events.init();
  events.prune(config.retention_days());
  policy.load();
  control.enabled = options.control_port.has_value();

  sessions = std::make_unique<SessionManager>(*this);
  setup = std::make_unique<SetupService>(*this);
  accounts = std::make_unique<AccountService>(*this);
  connections = std::make_unique<ConnectionService>(*this);
  attachments = std::make_unique<AttachmentStore>(home.attachments_dir());
  relay = std::make_unique<RelayService>(*this, options.central_url);
  plugins = std::make_unique<PluginService>(*this);
  plugins->load();
  desktop = std::make_unique<DesktopActions>(*this);
  sessions->load();

  HttpServerOptions api;
  api.server_name = std::string("k27-kernel/") + k_kernel_version;
  api.token = secrets.server_token();
  api.query_token_paths = {"/events"};
  api.is_public = [](std::string_view path) {
    // "/health" must match exactly, while anything below "/connect-login/" matches by prefix.
    return path == "/health" || path.rfind("/connect-login/", 0) == 0;
  };
  // Built from the current config on each call, so the list isn't fixed at the time the server
  // starts.
  api.allowed_origins = [this] {
    std::vector<std::string> origins = {"kelo://app", "http://localhost:1420"};
    for (auto& o : config.allowed_origins()) origins.push_back(o);
    return origins;
  };
  api.detail = [this](const std::string& code) { return message(lang(), code); };
  m_api = std::make_unique<HttpServer>(api);
  for (auto area : k_api_areas) area(m_api->router(), *this);

  // A port given in the options wins over the one in the config.
  const uint16_t port = options.port.value_or(config.port());
  std::string listen_error;
  if (!m_api->listen(port, listen_error)) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + listen_error +
            "); is another kernel already running on that port?";
    return false;
  }

  if (control.enabled) {
    // Installed only with a control port; otherwise no request is logged or matched against
    // faults.
    install_fault_interceptor();
    HttpServerOptions ctl;
    ctl.server_name = "k27-kernel-control";
    ctl.detail = api.detail;
    ctl.allowed_origins = api.allowed_origins;
    // 16 shifted left by 20 bits is 16,777,216 bytes, or 16 MiB.
    ctl.default_max_body = 16u << 20;
    m_control = std::make_unique<HttpServer>(ctl);
    register_control_routes(m_control->router(), *this);
    if (!m_control->listen(*options.control_port, listen_error)) {
      error = "cannot listen for the test-control API on 127.0.0.1:" + std::to_string(*options.control_port) + " (" +
              listen_error + ")";
      return false;
    }
  }

  // The relay makes requests to this kernel's own API, so it resumes only once that API is
  // listening.
  relay->resume();
  m_prune = g_timeout_add_seconds(3600, &Kernel::prune_cb, this);
  events.emit("server.hello", "", "", Json{{"version", k_kernel_version}, {"startedAt", m_started_ms}});
  return true;
}

gboolean Kernel::prune_cb(gpointer self) {
  auto* k = static_cast<Kernel*>(self);
  // The retention is read on each pass, so a changed setting takes effect within the hour.
  k->events.prune(k->config.retention_days());
  return G_SOURCE_CONTINUE;
}

void Kernel::install_fault_interceptor() {
  m_api->set_observer([this](const Request& req) { control.log_request(req); });
  m_api->set_interceptor([this](const Request& req, const std::shared_ptr<Exchange>& ex, std::function<void()> proceed) {
    // Matching already consumes one use of the fault, whatever is then done with the request.
    // Returning false lets the request go on as usual; true means that the fault has taken it
    // over.
    auto fault = control.match_fault(req.method, req.path);
    if (!fault) return false;
    // Everything is captured by value because a delayed fault runs after this callback has
    // returned; the shared pointer keeps the exchange alive until then.
    auto act = [this, fault = *fault, ex, proceed]() {
      if (fault.hang) {
        control.hold(ex);
        return;
      }
      // A fault without a status only delays: with delay_ms 200, the real handler runs 200 ms
      // later.
      if (!fault.status) {
        proceed();
        return;
      }
      HttpResponse r;
      r.status = *fault.status;
      // A string body is sent as it is, as HTML when it starts with "<" and as plain text
      // otherwise; other JSON is serialized, and null leaves the body empty.
      if (fault.body.is_string()) {
        r.body = fault.body.get<std::string>();
        r.content_type = !r.body.empty() && r.body[0] == '<' ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
      } else if (!fault.body.is_null()) {
        r.body = dump_json(fault.body);
      }
      ex->reply(r);
    };
    // A hanging fault skips its delay, since the request is held open either way.
    if (fault->delay_ms <= 0 || fault->hang) {
      act();
      return true;
    }
    // The timer source owns this heap copy, and its destroy callback frees it after the single run
    // or if the source is removed earlier.
    auto* pending = new std::function<void()>(std::move(act));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(fault->delay_ms),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  });
}

void Kernel::shutdown() {
  events.emit("server.shutdown", "", "", Json::object());
  // sessions is null if start() failed before making the services. The seq is saved last, so
  // events emitted while the sessions shut down are counted.
  if (sessions) sessions->shutdown();
  events.remember_head();
}

// Until the API server exists, this gives the configured port, not a port in use.
uint16_t Kernel::port() const { return m_api ? m_api->port() : config.port(); }
std::optional<uint16_t> Kernel::control_port() const {
  if (!m_control) return std::nullopt;
  return m_control->port();
}

// The monotonic clock counts microseconds and isn't moved by changes to the wall clock.
int64_t Kernel::uptime_sec() const { return (g_get_monotonic_time() - m_started_mono) / 1000000; }

HttpResponse Kernel::fail(int status, const std::string& code, const std::map<std::string, std::string>& vars) const {
  return HttpResponse::error(status, code, message(lang(), code, vars));
}

HttpResponse Kernel::respond(const Outcome& outcome) const {
  if (outcome.failure) return fail(outcome.failure->status, outcome.failure->code, outcome.failure->vars);
  // Text that is already JSON goes out unchanged, without being parsed and written again.
  if (outcome.json_text) {
    HttpResponse r;
    r.body = *outcome.json_text;
    return r;
  }
  return HttpResponse::ok(outcome.value);
}

Json Kernel::affected_sessions() const { return sessions->open_brief(); }

void Kernel::reset() {
  relay->reset();
  sessions->reset();
  setup->reset();
  accounts->reset();
  plugins->reset();
  // Saved after the services have reset, so events they emit on the way are counted, and before
  // the wipe, so numbering continues from there.
  events.remember_head();
  store.wipe();
  // The API server received the token at start, so the token has to survive for the stored and the
  // running one to agree.
  secrets.clear_all_but_token();
  config.reset();
  policy.reset();
  models.reset();
  control.reset();
  // Undoes a test's redirection of the desktop actions to recorders.
  desktop->commands = DesktopCommands{};
}

}  // namespace k27
