// Approvals: a question put to the user while a turn waits (or, for a desktop action, while a
// request waits), its time limit, and the decision that resumes (or, on interruption, drops) it.
#include <glib.h>

#include "k27/clock.h"
#include "kernel.h"
#include "sessions.h"

namespace k27 {

// Closes the session's open questions as denied without calling their callbacks, for a turn that
// is ending. The ids are collected first because resolve() erases from m_approvals, which would
// break a loop running over it.
void SessionManager::drop_approvals_of(const std::string& session_id, const std::string& by) {
  std::vector<std::string> ids;
  for (const auto& [aid, p] : m_approvals)
    if (p.record.value("sessionId", "") == session_id) ids.push_back(aid);
  for (const auto& aid : ids) resolve(aid, "deny", by, /*resume=*/false);
}

// False means that no question was opened and `decided` will not be called, because the user
// already allowed this tool for the session. True means that the answer comes later through
// resolve().
bool SessionManager::ask(Live& s, const std::string& tool, const Json& input, const std::string& risk,
                         std::function<void(const std::string&)> decided) {
  if (s.always_allowed.count(canonical_tool(tool))) return false;
  open_approval(s.record["id"], s.turn.is_null() ? std::string() : std::string(s.turn["id"]), tool, input, risk,
                std::move(decided));
  set_status(s, "waiting_approval");
  return true;
}

// The empty session id makes resolve() call `decided` whatever its resume flag says, and no
// session status changes.
void SessionManager::ask_detached(const std::string& tool, const Json& input, const std::string& risk,
                                  std::function<void(const std::string&)> decided) {
  open_approval("", "", tool, input, risk, std::move(decided));
}

// Stores the question, starts its time limit and announces it. The stored record has no decision
// yet; resolve() later writes it again under the same id and creation time.
void SessionManager::open_approval(const std::string& sid, const std::string& tid, const std::string& tool,
                                   const Json& input, const std::string& risk,
                                   std::function<void(const std::string&)> decided) {
  const std::string aid = new_id();
  const int64_t now = now_ms();
  const int64_t timeout = m_kernel.policy.ask_timeout_sec();
  Json record = {{"id", aid}, {"sessionId", sid}, {"tool", tool}, {"input", input}, {"createdAt", now}};
  if (!tid.empty()) record["turnId"] = tid;
  m_kernel.store.put("approvals", aid, now, record, sid);
  PendingApproval pending;
  pending.record = record;
  pending.decided = std::move(decided);
  struct Ticket {
    SessionManager* self;
    std::string aid;
  };
  pending.timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout),
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticket*>(p);
        auto it = t->self->m_approvals.find(t->aid);
        if (it != t->self->m_approvals.end()) {
          // This source is being dispatched and ends through the return value below, so the id is
          // cleared to keep resolve() from removing it a second time.
          it->second.timer = 0;
          t->self->resolve(t->aid, "deny", "timeout", true);
        }
        return G_SOURCE_REMOVE;
      },
      new Ticket{this, aid}, [](gpointer p) { delete static_cast<Ticket*>(p); });
  // Registered before the event goes out, so that an answer to the event finds the question.
  // expiresAt is in milliseconds: asked at 5000 with a limit of 60 seconds gives 65000.
  m_approvals[aid] = std::move(pending);
  m_kernel.events.emit("approval.asked", sid, tid,
                       Json{{"approvalId", aid}, {"tool", tool}, {"input", input}, {"risk", risk},
                            {"expiresAt", now + timeout * 1000}});
}

// The single way a question closes, by user, timeout or the end of its turn. An unknown or already
// closed id is ignored, so the first decision stands.
void SessionManager::resolve(const std::string& aid, const std::string& decision, const std::string& by, bool resume) {
  auto it = m_approvals.find(aid);
  if (it == m_approvals.end()) return;
  // Taken out of the map before any callback runs: `decided` may open another question, and a
  // repeated decision must not find this one.
  PendingApproval pending = std::move(it->second);
  m_approvals.erase(it);
  if (pending.timer) g_source_remove(pending.timer);
  Json record = pending.record;
  record["decision"] = decision;
  record["decidedBy"] = by;
  record["decidedAt"] = now_ms();
  const std::string sid = record.value("sessionId", "");
  m_kernel.store.put("approvals", aid, record.value("createdAt", int64_t{0}), record, sid);
  m_kernel.events.emit("approval.resolved", sid, record.value("turnId", ""),
                       Json{{"approvalId", aid}, {"decision", decision}, {"decidedBy", by}});
  // A question of no session: whoever asked it waits for the answer itself.
  if (sid.empty()) {
    if (pending.decided) pending.decided(decision);
    return;
  }
  auto* s = find(sid);
  if (!s) return;
  // Stored under the canonical name, the same form that ask() and the decide hook look up.
  if (decision == "allow_always") s->always_allowed.insert(canonical_tool(record.value("tool", "")));
  // With resume off, or the turn already over, the callback is dropped uncalled. The status is set
  // first, so that a callback which asks again or ends the turn has the last word on it.
  if (resume && !s->turn.is_null()) {
    set_status(*s, "running");
    if (pending.decided) pending.decided(decision);
  }
}

Outcome SessionManager::resolve_approval(const std::string& approval_id, const Json& body) {
  // Checked before the body, so a question that was already closed answers 404 even with a bad
  // decision.
  if (!m_approvals.count(approval_id)) return Outcome::fail(404, "approval_not_found");
  auto decision = get_string(body, "decision");
  if (!decision || (*decision != "allow" && *decision != "allow_always" && *decision != "deny"))
    return Outcome::invalid("decision");
  std::string by = get_string(body, "decidedBy").value_or("app");
  // An empty decidedBy is treated like a missing one.
  if (by.empty()) by = "app";
  resolve(approval_id, *decision, by, true);
  return Outcome::of(Json{{"ok", true}});
}

}  // namespace k27
