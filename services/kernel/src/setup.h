// The setup status and the installation of dependencies. An engine counts as installed when its
// agent answers `initialize`; another dependency when "<name> --version" runs from PATH; both
// with a short time limit. Installing runs the configured command for it and then checks again.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "outcome.h"

namespace k27 {

class Kernel;

class SetupService {
 public:
  static constexpr guint k_probe_timeout_ms = 3000;

  explicit SetupService(Kernel& kernel) : m_kernel(kernel) {}
  ~SetupService();

  // Answers with the setup status once every dependency probe is back.
  void status(std::function<void(Json)> done);
  Outcome install(const Json& body);
  Outcome install_status(const std::string& id) const;
  void reset();

  // Runs "<program> --version"; calls back with {ok, version?}.
  static void probe(const std::string& program, std::function<void(Json)> done);

 private:
  struct Job;
  void check(const std::string& dep, std::function<void(Json)> done);
  void run_installer(const std::string& job_id);
  void finish_job(const std::string& job_id, const std::string& phase, const std::string& error);

  Kernel& m_kernel;
  std::map<std::string, std::shared_ptr<Job>> m_jobs;
};

}  // namespace k27
