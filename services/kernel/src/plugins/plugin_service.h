// Installed plugins, their skills, the builtin catalog ("kelo") and added marketplaces, kept under
// the kernel's home (`plugins/`, `marketplaces/`). Fetching and reviewing run on worker threads;
// every record is read and changed on the main loop only.
//
// Install rules: the content is fetched and reviewed again at install time and copied from the
// very bytes reviewed; blocking findings refuse it; findings need an acceptance whose hash equals
// the new review's (`scan_mismatch` otherwise, as does a changed content after a clean review);
// only a plugin of the builtin catalog installed from the catalog's own source is active at once.
// A company's `plugins.allowThirdParty: false` refuses anything else ("third_party_disabled").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"
#include "plugins/plugin_source.h"

namespace k27 {

class Kernel;

class PluginService {
 public:
  using Done = std::function<void(Outcome)>;

  explicit PluginService(Kernel& kernel);
  ~PluginService();

  void load();
  void reset();

  Json list();          // checks each plugin's content against its hash
  Json skills();
  Json catalog() const;
  Outcome catalog_requirements(const std::string& id) const;
  Outcome plugin_requirements(const std::string& id) const;
  void preview(const Json& body, Done done);
  void install(const Json& body, Done done);
  Outcome set_status(const std::string& id, const Json& body);
  Outcome set_skill(const std::string& id, const std::string& skill, const Json& body);
  Outcome remove(const std::string& id);

  Json marketplaces() const;
  void add_marketplace(const Json& body, Done done);
  void refresh_marketplace(const std::string& id, Done done);
  Outcome remove_marketplace(const std::string& id);
  Outcome entries(const std::optional<std::string>& marketplace_id) const;

 private:
  bool third_party_allowed() const;
  std::optional<Json> catalog_entry_for(const PluginSource& source) const;
  std::string github_base() const;
  std::string fresh_work_dir();
  void save_plugins();
  void save_marketplaces();
  Json* find_plugin(const std::string& id);
  // Runs `work` on a worker thread and `then` with its result on the main loop (unless this
  // service is gone by then).
  template <typename T>
  void off_loop(std::function<T()> work, std::function<void(T)> then);

  Kernel& m_kernel;
  std::string m_root;              // <home>/plugins
  std::string m_market_root;       // <home>/marketplaces
  Json m_plugins = Json::array();  // installed records, in installation order
  Json m_markets = Json::array();  // added marketplaces, each with its `entries`
  std::map<std::string, std::string> m_reviewed;  // source key -> hash of its last review
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  uint64_t m_work_seq = 0;
};

}  // namespace k27
