// Engine accounts and their connect jobs. API keys go to the secrets file only. Subscription
// logins are simulated: the job walks through its phases, its `url` is a small local login page
// served by this kernel, and for claude that page shows the code the user types back in the app.
#pragma once

#include <glib.h>

#include <map>
#include <string>

#include "k27/exchange.h"
#include "k27/router.h"
#include "outcome.h"

namespace k27 {

class Kernel;

class AccountService {
 public:
  explicit AccountService(Kernel& kernel) : m_kernel(kernel) {}
  ~AccountService();

  Json list();
  Outcome remove(const std::string& id);
  Outcome connect(const Json& body);
  Outcome connect_status(const std::string& id) const;
  Outcome connect_code(const std::string& id, const Json& body);
  Outcome connect_cancel(const std::string& id);
  Outcome window(const std::string& id);
  Outcome usage();
  Outcome seed(const Json& account);  // test control
  void reset();

  // The simulated login page: GET shows it, POST is the user pressing its button.
  HttpResponse login_page(const std::string& job_id, const std::string& nonce, const Request& req);

 private:
  struct Job {
    std::string id;
    std::string nonce;
    std::string engine, label, kind;
    std::string phase = "starting";
    std::string url, error, code, email;
    std::string api_key;
    guint timer = 0;
  };
  Json job_json(const Job& job) const;
  void advance_later(const std::string& id, guint ms, std::string phase);
  void complete(Job& job);

  Kernel& m_kernel;
  std::map<std::string, Job> m_jobs;
};

}  // namespace k27
