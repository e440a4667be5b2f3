/*
 * Stores companies and their money movements, and sums them up for the owner. A balance is not
 * stored: it is added up from the ledger rows on each request, and only for companies in the
 * prepaid mode. The overview combines each company's row with its person count, recent task costs
 * and balance.
 */
#include "companies.h"

#include "persons.h"

namespace k27 {

namespace {
// 30 days are 2,592,000,000 ms, more than a 32-bit int holds, hence the LL on the first factor.
constexpr int64_t k_month_ms = 30LL * 24 * 3600 * 1000;
}

std::string CompanyStore::create(const std::string& name, std::optional<int64_t> employees_planned, int64_t now,
                                 const CompanyProfile& p) {
  auto* q = m_db.query(
      "INSERT INTO companies(id, name, employees_planned, created_at, kind, billing_mode, segment, margin_pct)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!q) return {};
  std::string id = new_id();
  q->bind(1, id).bind(2, name);
  if (employees_planned) q->bind(3, *employees_planned);
  else q->bind_null(3);
  q->bind(4, now).bind(5, p.kind).bind(6, p.billing_mode);
  if (p.segment.empty()) q->bind_null(7);
  else q->bind(7, p.segment);
  q->bind(8, p.margin_pct);
  // The new id is returned only if the row was stored; empty means failure.
  return q->run() ? id : std::string();
}

// The statement must take the id as ?1 and select the wanted text first. Empty comes back for an
// unknown id and for a failed query alike, so exists() also says false on a database failure.
std::string CompanyStore::text_of(const char* sql, const std::string& id) {
  auto* q = m_db.query(sql);
  if (!q) return {};
  q->bind(1, id);
  std::string out = q->step() == StepResult::Row ? q->text(0) : std::string();
  q->reset();
  return out;
}

bool CompanyStore::exists(const std::string& id) { return !text_of("SELECT id FROM companies WHERE id = ?1", id).empty(); }

std::string CompanyStore::name(const std::string& id) { return text_of("SELECT name FROM companies WHERE id = ?1", id); }

std::string CompanyStore::billing_mode(const std::string& id) {
  return text_of("SELECT billing_mode FROM companies WHERE id = ?1", id);
}

bool CompanyStore::set_status(const std::string& id, const std::string& status) {
  auto* q = m_db.query("UPDATE companies SET status = ?2 WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id).bind(2, status);
  // An UPDATE that matches no row still succeeds, so the change count is what reveals an unknown
  // id. SQLite counts matched rows, so setting the same status again returns true.
  return q->run() && m_db.changes() == 1;
}

bool CompanyStore::set_admin_key_hash(const std::string& id, const std::string& hash) {
  auto* q = m_db.query("UPDATE companies SET admin_key_hash = ?2 WHERE id = ?1");
  if (!q) return false;
  q->bind(1, id).bind(2, hash);
  return q->run() && m_db.changes() == 1;
}

bool CompanyStore::add_movement(const std::string& id, const std::string& kind, double amount_usd,
                                const std::string& memo, const std::string& actor_id, int64_t now) {
  auto* q = m_db.query(
      "INSERT INTO ledger(id, org_id, kind, amount_usd, memo, actor_id, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!q) return false;
  q->bind(1, new_id()).bind(2, id).bind(3, kind).bind(4, amount_usd).bind(5, memo);
  if (actor_id.empty()) q->bind_null(6);
  else q->bind(6, actor_id);
  q->bind(7, now);
  return q->run();
}

Json CompanyStore::balance(const std::string& id) {
  // JSON null means there is no balance to show, which differs from a prepaid company with no
  // movements, whose balance is 0. An unknown id also ends here.
  if (billing_mode(id) != "prepago") return nullptr;
  auto* q = m_db.query("SELECT COALESCE(SUM(amount_usd), 0) FROM ledger WHERE org_id = ?1");
  if (!q) return nullptr;
  q->bind(1, id);
  double sum = q->step() == StepResult::Row ? q->real(0) : 0;
  q->reset();
  return round_cents(sum);
}

Json CompanyStore::owner_overview(int64_t now) {
  Json orgs = Json::array();
  // Subqueries instead of joins keep companies without persons or tasks in the list, with zeros.
  auto* q = m_db.query(
      "SELECT c.id, c.name, c.status, c.kind, c.billing_mode, c.margin_pct, c.admin_key_hash IS NOT NULL,"
      " (SELECT COUNT(*) FROM persons p WHERE p.org_id = c.id),"
      " (SELECT COALESCE(SUM(t.cost_usd), 0) FROM tasks t JOIN users u ON u.id = t.user_id"
      "   WHERE u.org_id = c.id AND t.started_at >= ?1)"
      " FROM companies c ORDER BY c.created_at, c.rowid");
  if (!q) return Json{{"totals", {{"spent30", 0}, {"margin30", 0}}}, {"orgs", orgs}};
  q->bind(1, now - k_month_ms);
  double spent = 0, margin = 0;
  while (q->step() == StepResult::Row) {
    double org_spent = round_cents(q->real(8));
    // margin_pct is used as a fraction: 10.00 spent at 0.2 gives a margin of 2.00.
    double org_margin = round_cents(org_spent * q->real(5));
    // Adds the rounded amounts, so the totals agree with the rows shown.
    spent += org_spent;
    margin += org_margin;
    orgs.push_back(Json{{"id", q->text(0)}, {"name", q->text(1)}, {"status", q->text(2)}, {"kind", q->text(3)},
                        {"billing_mode", q->text(4)}, {"marginPct", q->real(5)}, {"hasAdminKey", q->int64(6) != 0},
                        {"persons", q->int64(7)}, {"spent30", org_spent}, {"margin30", org_margin}});
  }
  q->reset();
  // Done after the loop because balance() runs queries of its own; by now the overview's statement
  // is finished and reset.
  for (auto& org : orgs) org["balance"] = balance(org["id"].get<std::string>());
  // Rounded once more because adding doubles can leave a tiny remainder, as 0.1 + 0.2 does.
  return Json{{"totals", {{"spent30", round_cents(spent)}, {"margin30", round_cents(margin)}}}, {"orgs", orgs}};
}

}  // namespace k27
