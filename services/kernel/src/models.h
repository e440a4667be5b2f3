// The models catalogue (GET /models) and the per-model prices the kernel charges turns at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "k27/json_util.h"

namespace k27 {

class ModelCatalog {
 public:
  ModelCatalog();
  // The catalogue as answered: `available` false for models a company setting does not allow.
  Json list(const Json& managed_config) const;
  std::optional<Json> find(const std::string& id) const;  // by id or alias
  // The balanced model of an engine, used when a session names none.
  std::string default_for(const std::string& engine) const;
  // USD per million input and output tokens, by the model's tier.
  std::pair<double, double> prices(const std::string& model_id) const;
  void replace(Json models);  // test control
  void reset();

 private:
  Json m_models;
};

}  // namespace k27
