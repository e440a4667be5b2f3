// Remote access and company enrolment on the kernel's side: trading an enrolment token for a
// machine record at the central service, keeping the relay link of an enrolled machine open
// across restarts, and leaving again. The machine credential lives in secrets.json; the
// `relay` (and, for a company, `managed`) records in the config say where it is enrolled.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outcome.h"
#include "relay_link.h"

namespace k27 {

class Kernel;

class RelayService {
 public:
  using Done = std::function<void(Outcome)>;

  RelayService(Kernel& kernel, std::optional<std::string> central_url_override);
  ~RelayService();
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // At start-up: reopens the link of a machine that was enrolled before.
  void resume();
  // {connected, managed, enrolled}
  Json status() const;
  // POST /relay/enroll: a relay token from the user's settings.
  void enroll(const Json& body, Done done);
  // POST /managed/enroll: a company token; answers {orgName}.
  void managed_enroll(const Json& body, Done done);
  // DELETE /relay: the link closes and the machine record goes.
  Outcome disconnect();
  // Test reset: the link closes, nothing is told to the central.
  void reset();

  // --central-url, else the config file's `centralUrl`, else the reference central's default.
  std::string central_url() const;

 private:
  enum class Kind { Relay, Company };
  void enroll_with(const Json& body, Kind kind, Done done);
  void enrolled(Kind kind, const std::string& url, const Json& answer, Done done);

  Kernel& m_kernel;
  std::optional<std::string> m_central_override;
  SoupSession* m_session;
  std::unique_ptr<RelayLink> m_link;
};

}  // namespace k27
