// The record of a new session, built in one place for POST /sessions and the test seed so both
// carry the same fields with the same defaults.
#pragma once

#include <optional>
#include <string>

#include "k27/json_util.h"

namespace k27 {

struct SessionFields {
  std::string id;
  std::string engine;
  std::optional<std::string> model;
  std::string account_id = "demo";
  std::string cwd;
  std::string title;
  std::string owner = "local";
  std::optional<std::string> effort;
  std::optional<std::string> parent_id;
  std::optional<std::string> route_reason;
};

// A live, idle session created now; its terminal window is named after the id.
Json new_session_record(const SessionFields& fields);

}  // namespace k27
