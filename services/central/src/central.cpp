/*
 * Brings the central service up and wires its parts together. start() loads the secrets, keys the
 * hasher and sealer, opens the database, builds the record stores over it and connects the relay
 * to them, then registers the routes and listens. The control server, with request logging and
 * fault injection, is added only when a control port was given. Route handlers get this object by
 * reference and share its state.
 */
#include "central.h"

#include "database.h"
#include "k27/clock.h"
#include "messages.h"
#include "routes/routes.h"
#include "version.h"

namespace k27 {

namespace {

// Every area of the central's API. Adding an area (relay, admin, …) is one more line.
const RouteArea k_api_areas[] = {register_auth_routes, register_me_routes, register_machine_routes, register_relay_routes,
                                   register_static_routes,
                                   register_admin_person_routes, register_admin_org_routes, register_super_routes};

}  // namespace

Central::Central(CentralOptions options) : m_options(std::move(options)), m_data(m_options.data_dir) {}

Central::~Central() {
  // Servers first: no request may reach a store that is being torn down.
  m_api.reset();
  m_control.reset();
}

bool Central::start(std::string& error) {
  if (!m_data.open(error) || !m_data.load_secrets(error)) return false;
  // Both keys come from the secrets loaded just above and are set before any store or route can
  // use them.
  hasher.set_key(m_data.token_key());
  sealer.set_key(m_data.token_key());
  db = open_central_db(m_data.db_path(), error);
  if (!db) {
    error = "cannot open the database " + m_data.db_path() + ": " + error;
    return false;
  }
  records = std::make_unique<CentralRecords>(*db, hasher, sealer);
  // The flag is ignored, so a machine's last-seen time is updated on either kind of change.
  relay.on_change = [this](const std::string& machine_id, bool) { records->machines.touch(machine_id, now_ms()); };
  // An offline machine is reported as 503, any other relay failure as 502.
  relay.failure = [](const std::string& code) { return relay_error(code == "machine_offline" ? 503 : 502, code); };
  records->persons.is_online = [this](const std::string& machine_id) { return relay.online(machine_id); };
  apply_settings();
  // Computed now so that the first sign-in with an unknown account does not pay for creating the
  // hash as well as checking it.
  decoy_hash();

  HttpServerOptions api;
  api.server_name = std::string("k27-central/") + k_central_version;
  // Sessions are checked per route: the gate's single shared token does not fit many users.
  api.allowed_origins = [this] {
    // Built on each call because m_public_url is still empty here; it is filled in once the server
    // listens.
    return std::vector<std::string>{"kelo://app", "http://localhost:1420", m_public_url};
  };
  api.detail = [](const std::string& code) { return central_message(code); };
  api.raw_paths = true;  // the relay passes kernel paths on exactly as they came
  m_api = std::make_unique<HttpServer>(api);
  for (auto area : k_api_areas) area(m_api->router(), *this);
  register_relay_link(m_api->soup(), *this);

  std::string listen_error;
  if (!m_api->listen(m_options.port, listen_error)) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + " (" + listen_error + ")";
    return false;
  }
  // Set after listen() because with port 0 the real port is known only then.
  m_public_url = m_options.public_url.value_or("http://127.0.0.1:" + std::to_string(m_api->port()));

  if (m_options.control_port) {
    m_api->set_observer([this](const Request& req) { requests.add(req, now_ms()); });
    m_api->set_interceptor(faults.interceptor());
    HttpServerOptions ctl;
    ctl.server_name = "k27-central-control";
    ctl.detail = api.detail;
    ctl.default_max_body = 16u << 20;
    m_control = std::make_unique<HttpServer>(ctl);
    register_control_routes(m_control->router(), *this);
    if (!m_control->listen(*m_options.control_port, listen_error)) {
      error = "cannot listen for the test-control API on 127.0.0.1:" + std::to_string(*m_options.control_port) +
              " (" + listen_error + ")";
      return false;
    }
  }
  return true;
}

// Before start() this is the configured port, which may be 0.
uint16_t Central::port() const { return m_api ? m_api->port() : m_options.port; }

std::optional<uint16_t> Central::control_port() const {
  if (!m_control) return std::nullopt;
  return m_control->port();
}

void Central::apply_settings() {
  account_attempts.configure(settings.account_attempts, settings.attempt_window_ms);
  address_attempts.configure(settings.address_attempts, settings.attempt_window_ms);
}

const std::string& Central::decoy_hash() {
  // Cached after the first success; if hashing fails the text stays empty and the next call tries
  // again.
  if (m_decoy_hash.empty()) m_decoy_hash = hash_password(random_hex(16)).value_or("");
  return m_decoy_hash;
}

void Central::reset() {
  // Links go first, so a last-seen update they cause through on_change lands before the records
  // are wiped.
  relay.drop_all();
  wipe_central_db(*db);
  settings = CentralSettings{};
  // The limiters hold their own copies of the limits, so replacing settings alone would not reach
  // them.
  apply_settings();
  account_attempts.reset();
  address_attempts.reset();
  faults.reset();
  requests.clear();
}

}  // namespace k27
