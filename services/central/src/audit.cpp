/*
 * Writes audit entries as database rows and reads the latest ones back as JSON. Empty optional
 * fields become NULL on the way in and JSON null on the way out.
 */
#include "audit.h"

namespace k27 {

namespace {
void bind_optional(Statement* q, int index, const std::string& text) {
  if (text.empty()) q->bind_null(index);
  else q->bind(index, text);
}
}  // namespace

bool AuditLog::record(const AuditEntry& e, int64_t now) {
  // A false return means the entry was not stored, whether preparing or running the statement
  // failed.
  auto* q = m_db.query("INSERT INTO audit(ts, actor, org_id, action, target, detail) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!q) return false;
  q->bind(1, now).bind(2, e.actor);
  bind_optional(q, 3, e.org_id);
  q->bind(4, e.action);
  bind_optional(q, 5, e.target);
  bind_optional(q, 6, e.detail);
  return q->run();
}

Json AuditLog::recent(int limit) {
  Json out = Json::array();
  auto* q = m_db.query("SELECT ts, actor, org_id, action, target, detail FROM audit ORDER BY id DESC LIMIT ?1");
  // A failed query gives an empty array, which the caller cannot tell from an empty trail.
  if (!q) return out;
  q->bind(1, limit);
  while (q->step() == StepResult::Row) {
    auto optional = [q](int column) { return q->is_null(column) ? Json(nullptr) : Json(q->text(column)); };
    out.push_back(Json{{"ts", q->int64(0)}, {"admin", q->text(1)}, {"orgId", optional(2)}, {"action", q->text(3)},
                       {"target", optional(4)}, {"detail", optional(5)}});
  }
  q->reset();
  return out;
}

}  // namespace k27
