// Results of kernel operations as values: the answer, or the failure that becomes
// {"title": code, "detail": message in the configured language}.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "k27/json_util.h"

namespace k27 {

struct Failure {
  int status = 400;
  std::string code;
  std::map<std::string, std::string> vars;  // placeholders of the message
};

struct Outcome {
  Json value;
  std::optional<Failure> failure;
  // An answer already written as JSON text (large answers made from stored JSON); wins over value.
  std::optional<std::string> json_text;

  bool ok() const { return !failure; }
  static Outcome of(Json value) { return Outcome{std::move(value), std::nullopt, std::nullopt}; }
  static Outcome of_text(std::string json) { return Outcome{Json(), std::nullopt, std::move(json)}; }
  static Outcome fail(int status, std::string code, std::map<std::string, std::string> vars = {}) {
    return Outcome{Json(), Failure{status, std::move(code), std::move(vars)}, std::nullopt};
  }
  static Outcome invalid(const std::string& field) { return fail(400, "invalid_field", {{"field", field}}); }
};

}  // namespace k27
