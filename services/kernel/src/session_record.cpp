/*
 * Builds a session's JSON record from its fields; the window name takes the first eight characters
 * of the id, so "3f2a9c1b-77" gives "k27-3f2a9c1b".
 */
#include "session_record.h"

#include "k27/clock.h"

namespace k27 {

Json new_session_record(const SessionFields& f) {
  Json record = {
      {"id", f.id},
      {"engine", f.engine},
      {"accountId", f.account_id},
      {"cwd", f.cwd},
      {"tmuxWindow", "k27-" + f.id.substr(0, 8)},
      {"title", f.title},
      {"status", "idle"},
      {"createdAt", now_ms()},
      {"owner", f.owner},
      {"live", true},
  };
  // Optional fields that were not given are left out rather than stored as null.
  if (f.model) record["model"] = *f.model;
  if (f.effort) record["effort"] = *f.effort;
  if (f.parent_id) record["parentId"] = *f.parent_id;
  if (f.route_reason) record["routeReason"] = *f.route_reason;
  return record;
}

}  // namespace k27
