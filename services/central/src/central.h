// The central process: its data folder, database and record stores, the sign-in limits, and the
// two servers (the API, and the test-control API only when asked for). Route files reach
// everything through this one object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "attempt_limiter.h"
#include "audit.h"
#include "auth_sessions.h"
#include "companies.h"
#include "credentials.h"
#include "data_dir.h"
#include "enroll_tokens.h"
#include "invitations.h"
#include "k27/fault_injector.h"
#include "k27/http_server.h"
#include "k27/request_log.h"
#include "k27/sqlite_db.h"
#include "machines.h"
#include "persons.h"
#include "provisioning.h"
#include "relay_hub.h"
#include "sealer.h"
#include "settings.h"
#include "users.h"

namespace k27 {

struct CentralOptions {
  std::string data_dir;
  uint16_t port = 4620;
  std::optional<uint16_t> control_port;
  std::optional<std::string> public_url;
  std::optional<std::string> updates_dir;
};

// The record stores over one database connection.
struct CentralRecords {
  CentralRecords(Db& db, const TokenHasher& hasher, const Sealer& sealer)
      : users(db), companies(db), invitations(db), sessions(db, hasher), tokens(db, hasher), machines(db),
        persons(db), provisioning(db, sealer), models(db), audit(db) {}
  UserStore users;
  CompanyStore companies;
  InvitationStore invitations;
  AuthSessionStore sessions;
  EnrollTokenStore tokens;
  MachineStore machines;
  PersonStore persons;
  ProvisioningStore provisioning;
  ModelCatalog models;
  AuditLog audit;
};

class Central {
 public:
  explicit Central(CentralOptions options);
  ~Central();
  Central(const Central&) = delete;
  Central& operator=(const Central&) = delete;

  // Opens the data folder, the database and the listening sockets. False with a message.
  bool start(std::string& error);

  uint16_t port() const;
  std::optional<uint16_t> control_port() const;
  const std::string& public_url() const { return m_public_url; }
  const std::string& data_root() const { return m_data.root(); }
  const std::optional<std::string>& updates_dir() const { return m_options.updates_dir; }

  // Applies the current settings to the sign-in limits.
  void apply_settings();
  // Every record, limit, fault and logged request back to a first start (test control).
  void reset();
  // A hash no password matches, verified against when the account is unknown, so that a
  // guess at an email costs the same time whether or not the account exists.
  const std::string& decoy_hash();

  CentralSettings settings;
  TokenHasher hasher;
  Sealer sealer;
  std::unique_ptr<Db> db;
  std::unique_ptr<CentralRecords> records;
  // After the records: its links close (and update machines' last-seen times) before they go.
  RelayHub relay;
  AttemptLimiter account_attempts{5, 0};
  AttemptLimiter address_attempts{30, 0};
  FaultInjector faults;
  RequestLog requests;

 private:
  CentralOptions m_options;
  DataDir m_data;
  std::string m_public_url;
  std::string m_decoy_hash;
  std::unique_ptr<HttpServer> m_api;
  std::unique_ptr<HttpServer> m_control;
};

}  // namespace k27
