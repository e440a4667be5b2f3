// The kernel process: its home, stores and services, and the two servers (the API on the
// configured port, the test-control API only when asked for). Route files reach every service
// through this one object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "control.h"
#include "event_log.h"
#include "home.h"
#include "k27/http_server.h"
#include "models.h"
#include "outcome.h"
#include "policy.h"
#include "secrets.h"
#include "store.h"

namespace k27 {

class SessionManager;
class SetupService;
class AccountService;
class ConnectionService;
class AttachmentStore;
class RelayService;
class PluginService;
class DesktopActions;

struct KernelOptions {
  std::string home;                     // the .k27 folder
  std::optional<uint16_t> port;         // overrides the config for this run
  std::optional<uint16_t> control_port;  // starts the test-control API
  std::optional<std::string> central_url;  // overrides the config's centralUrl for this run
};

class Kernel {
 public:
  explicit Kernel(KernelOptions options);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Opens the home, the stores and the listening sockets. False with a message for the user.
  bool start(std::string& error);
  // Announces the stop on the event stream and ends running turns.
  void shutdown();

  uint16_t port() const;
  std::optional<uint16_t> control_port() const;
  std::string lang() const { return config.lang(); }
  bool test_mode() const { return control.enabled; }
  int64_t uptime_sec() const;

  HttpResponse respond(const Outcome& outcome) const;
  HttpResponse fail(int status, const std::string& code, const std::map<std::string, std::string>& vars = {}) const;
  // The live sessions that keep their old settings after a policy or sandbox change.
  Json affected_sessions() const;
  // Wipes every record back to a first start (test control), keeping the token and the port.
  void reset();

  KernelOptions options;
  KernelHome home;
  Secrets secrets;
  ConfigStore config;
  Store store;
  EventLog events;
  PolicyStore policy;
  ModelCatalog models;
  ControlState control;
  std::unique_ptr<SessionManager> sessions;
  std::unique_ptr<SetupService> setup;
  std::unique_ptr<AccountService> accounts;
  std::unique_ptr<ConnectionService> connections;
  std::unique_ptr<AttachmentStore> attachments;
  std::unique_ptr<RelayService> relay;
  std::unique_ptr<PluginService> plugins;
  std::unique_ptr<DesktopActions> desktop;

 private:
  void install_fault_interceptor();
  static gboolean prune_cb(gpointer self);

  std::unique_ptr<HttpServer> m_api;
  std::unique_ptr<HttpServer> m_control;
  int64_t m_started_ms = 0;
  int64_t m_started_mono = 0;
  guint m_prune = 0;
};

}  // namespace k27
