#include "users.h"

#include <algorithm>
#include <cctype>

#include "text.h"

namespace k27 {

Json User::identity() const {
  return Json{{"id", id},
              {"email", email},
              {"name", name},
              {"role", role},
              {"orgId", org_id.empty() ? Json(nullptr) : Json(org_id)}};
}

std::string normalise_email(std::string_view email) {
  std::string out = trimmed(email);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool plausible_email(const std::string& e) {
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= e.size() || e.size() > 254) return false;
  if (e.find('@', at + 1) != std::string::npos) return false;
  return std::none_of(e.begin(), e.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

bool known_role(std::string_view role) {
  for (std::string_view r : {"super", "org_owner", "org_admin", "org_viewer", "member"}) {
    if (role == r) return true;
  }
  return false;
}

bool panel_role(std::string_view role) { return role == "org_owner" || role == "org_admin" || role == "org_viewer"; }

std::optional<User> UserStore::read_one(Statement* q) {
  std::optional<User> out;
  if (q && q->step() == StepResult::Row) {
    out = User{q->text(0), q->text(1), q->text(2), q->text(3), q->text(4), q->text(5)};
  }
  if (q) q->reset();
  return out;
}

std::optional<User> UserStore::by_email(const std::string& email) {
  auto* q = m_db.query(
      "SELECT id, email, name, role, COALESCE(org_id, ''), COALESCE(password_hash, '') FROM users WHERE email = ?1");
  if (!q) return std::nullopt;
  q->bind(1, email);
  return read_one(q);
}

std::optional<User> UserStore::by_id(const std::string& id) {
  auto* q = m_db.query(
      "SELECT id, email, name, role, COALESCE(org_id, ''), COALESCE(password_hash, '') FROM users WHERE id = ?1");
  if (!q) return std::nullopt;
  q->bind(1, id);
  return read_one(q);
}

std::optional<User> UserStore::create(const std::string& email, const std::string& name, const std::string& role,
                                      const std::string& org_id, const std::string& password_hash, int64_t now) {
  auto* q = m_db.query(
      "INSERT INTO users(id, email, name, role, org_id, password_hash, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!q) return std::nullopt;
  User u{new_id(), email, name, role, org_id, password_hash};
  q->bind(1, u.id).bind(2, email).bind(3, name).bind(4, role);
  if (org_id.empty()) q->bind_null(5);
  else q->bind(5, org_id);
  if (password_hash.empty()) q->bind_null(6);
  else q->bind(6, password_hash);
  q->bind(7, now);
  if (!q->run()) return std::nullopt;  // the UNIQUE email
  return u;
}

bool UserStore::set_password_hash(const std::string& id, const std::string& hash) {
  auto* q = m_db.query("UPDATE users SET password_hash = ?2 WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id).bind(2, hash);
  return q->run() && m_db.changes() == 1;
}

bool UserStore::set_role(const std::string& id, const std::string& role) {
  auto* q = m_db.query("UPDATE users SET role = ?2 WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id).bind(2, role);
  return q->run() && m_db.changes() == 1;
}

bool UserStore::remove(const std::string& id) {
  auto* q = m_db.query("DELETE FROM users WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id);
  return q->run() && m_db.changes() == 1;
}

Json UserStore::panel_users(const std::string& org_id) {
  Json out = Json::array();
  auto* q = m_db.query(
      "SELECT id, name, email, role FROM users WHERE org_id = ?1 AND role IN ('org_owner', 'org_admin', 'org_viewer')"
      " ORDER BY created_at, rowid");
  if (!q) return out;
  q->bind(1, org_id);
  while (q->step() == StepResult::Row) {
    out.push_back(Json{{"id", q->text(0)}, {"name", q->text(1)}, {"email", q->text(2)}, {"role", q->text(3)}});
  }
  q->reset();
  return out;
}

}  // namespace k27
