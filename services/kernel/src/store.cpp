/*
 * Keeps the kernel's state in one SQLite database. open has to succeed first, because the other
 * methods work through the m_db it sets. Whole records are reached by table name through k_tables,
 * which gives put, remove, all and of_session their fixed SQL, and they travel as JSON text in the
 * record column. Event inserts gather in a transaction that stays open until commit_batch, which
 * purge_session and wipe call before they start transactions of their own. Statements come from
 * m_db->query as pointers that may be null, and a null becomes false, zero or an empty result.
 */
#include "store.h"

#include <cstdio>
#include <cstring>

namespace k27 {

namespace {

// Runs at each open, so everything is created only if absent; a changed column here does not reach
// a table that already exists. The five record tables have the same four columns, which lets one
// put serve them all, and time and session_id stand outside the JSON so that SQL can sort and
// filter on them. With WAL and NORMAL a power cut may lose the last commits but does not corrupt
// the database.
constexpr const char* k_schema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, session_id TEXT, time INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS turns(id TEXT PRIMARY KEY, session_id TEXT, time INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS turns_by_session ON turns(session_id, time);
CREATE TABLE IF NOT EXISTS approvals(id TEXT PRIMARY KEY, session_id TEXT, time INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS approvals_by_session ON approvals(session_id, time);
CREATE TABLE IF NOT EXISTS accounts(id TEXT PRIMARY KEY, session_id TEXT, time INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS connections(id TEXT PRIMARY KEY, session_id TEXT, time INTEGER NOT NULL, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS events(seq INTEGER PRIMARY KEY, ts INTEGER NOT NULL, session_id TEXT, type TEXT NOT NULL, envelope TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_session ON events(session_id, seq);
CREATE INDEX IF NOT EXISTS events_by_ts ON events(ts);
CREATE TABLE IF NOT EXISTS usage(turn_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, account_id TEXT NOT NULL,
  day TEXT NOT NULL, ts INTEGER NOT NULL, cost_usd REAL NOT NULL);
CREATE INDEX IF NOT EXISTS usage_by_day ON usage(day);
)sql";

// Table names come only from this list, never from input, so statements can be chosen by name.
struct TableSql {
  const char* name;
  // The placeholders stand for id, session_id, time and record in this order in all entries,
  // because put binds by number without knowing the table.
  const char* put;
  const char* remove;
  const char* all;
  const char* of_session;
};

const TableSql k_tables[] = {
    {"sessions", "INSERT OR REPLACE INTO sessions(id, session_id, time, record) VALUES(?1, ?2, ?3, ?4)",
     "DELETE FROM sessions WHERE id = ?1", "SELECT record FROM sessions ORDER BY time, id",
     "SELECT record FROM sessions WHERE session_id = ?1 ORDER BY time, id"},
    {"turns", "INSERT OR REPLACE INTO turns(id, session_id, time, record) VALUES(?1, ?2, ?3, ?4)",
     "DELETE FROM turns WHERE id = ?1", "SELECT record FROM turns ORDER BY time, id",
     "SELECT record FROM turns WHERE session_id = ?1 ORDER BY time, id"},
    {"approvals", "INSERT OR REPLACE INTO approvals(id, session_id, time, record) VALUES(?1, ?2, ?3, ?4)",
     "DELETE FROM approvals WHERE id = ?1", "SELECT record FROM approvals ORDER BY time, id",
     "SELECT record FROM approvals WHERE session_id = ?1 ORDER BY time, id"},
    {"accounts", "INSERT OR REPLACE INTO accounts(id, session_id, time, record) VALUES(?1, ?2, ?3, ?4)",
     "DELETE FROM accounts WHERE id = ?1", "SELECT record FROM accounts ORDER BY time, id",
     "SELECT record FROM accounts WHERE session_id = ?1 ORDER BY time, id"},
    {"connections", "INSERT OR REPLACE INTO connections(id, session_id, time, record) VALUES(?1, ?2, ?3, ?4)",
     "DELETE FROM connections WHERE id = ?1", "SELECT record FROM connections ORDER BY time, id",
     "SELECT record FROM connections WHERE session_id = ?1 ORDER BY time, id"},
};

// Gives null for a name outside the list. That includes meta, events and usage, which have other
// columns and methods of their own.
const TableSql* table_sql(const char* name) {
  for (const auto& t : k_tables)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// A row whose text does not parse is left out, so the result can be shorter than the table.
// Anything but a row ends the loop, a failed step included.
std::vector<Json> read_records(Statement* q) {
  std::vector<Json> out;
  if (!q) return out;
  while (q->step() == StepResult::Row) {
    if (auto j = parse_json(q->text(0))) out.push_back(std::move(*j));
  }
  q->reset();
  return out;
}

}  // namespace

Store::~Store() {
  // Events of an open batch would be rolled back when the connection closes. m_db is null when the
  // database could not be opened.
  if (m_db) commit_batch();
}

void Store::begin_batch() {
  if (m_in_batch) return;
  // If BEGIN fails the flag stays false: the insert then commits by itself and the next
  // insert_event tries again to open a batch.
  m_in_batch = m_db->begin();
}

void Store::commit_batch() {
  if (!m_in_batch) return;
  // Cleared before the commit, so the next insert_event asks for a new transaction whatever the
  // outcome. Callers get no result; a failure only reaches stderr.
  m_in_batch = false;
  if (!m_db->commit()) std::fprintf(stderr, "k27-kernel: cannot commit: %s\n", m_db->last_error().c_str());
}

bool Store::open(const std::string& path, std::string& error) {
  m_db = Db::open(path, error);
  if (!m_db) return false;
  return m_db->exec(k_schema, error);
}

// A row with the same id is replaced whole, time and session_id included. While a batch is open
// the write joins it and is committed with it.
bool Store::put(const char* table, const std::string& id, int64_t time, const Json& record,
                const std::string& session_id) {
  auto* t = table_sql(table);
  auto* q = t ? m_db->query(t->put) : nullptr;
  if (!q) return false;
  q->bind(1, id);
  // NULL equals nothing in SQL, so a record without a session cannot match any session_id given to
  // of_session.
  if (session_id.empty()) q->bind_null(2);
  else q->bind(2, session_id);
  q->bind(3, time).bind(4, dump_json(record));
  bool ok = q->run();
  if (!ok) std::fprintf(stderr, "k27-kernel: cannot store a %s record: %s\n", table, m_db->last_error().c_str());
  return ok;
}

bool Store::remove(const char* table, const std::string& id) {
  auto* t = table_sql(table);
  auto* q = t ? m_db->query(t->remove) : nullptr;
  return q && q->bind(1, id).run();
}

std::vector<Json> Store::all(const char* table) {
  auto* t = table_sql(table);
  return read_records(t ? m_db->query(t->all) : nullptr);
}

std::vector<Json> Store::of_session(const char* table, const std::string& session_id) {
  auto* t = table_sql(table);
  auto* q = t ? m_db->query(t->of_session) : nullptr;
  if (q) q->bind(1, session_id);
  return read_records(q);
}

// The session row is matched by its own id, rows of the other three tables by session_id. Usage
// rows stay, so spent_on still counts what a purged session cost.
bool Store::purge_session(const std::string& session_id) {
  // SQLite does not nest transactions, so begin would fail while a batch is open.
  commit_batch();
  bool ok = m_db->begin();
  for (const char* sql : {"DELETE FROM sessions WHERE id = ?1", "DELETE FROM turns WHERE session_id = ?1",
                          "DELETE FROM approvals WHERE session_id = ?1", "DELETE FROM events WHERE session_id = ?1"}) {
    auto* q = m_db->query(sql);
    ok = ok && q && q->bind(1, session_id).run();
  }
  return m_db->commit() && ok;
}

// True means inserted, not yet committed: commit_batch has to follow. seq is the primary key and
// this is a plain INSERT, so a repeated seq fails instead of overwriting the earlier event.
bool Store::insert_event(int64_t seq, int64_t ts, const std::string& session_id, const std::string& type,
                         const std::string& envelope) {
  begin_batch();
  auto* q = m_db->query("INSERT INTO events(seq, ts, session_id, type, envelope) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!q) return false;
  q->bind(1, seq).bind(2, ts);
  if (session_id.empty()) q->bind_null(3);
  else q->bind(3, session_id);
  q->bind(4, type).bind(5, envelope);
  return q->run();
}

// after_seq itself is excluded: with events 9 to 13, after_seq 10 and limit 2 give 11 and 12. An
// empty session_id reads across all sessions. Events of the open batch are found too, as a
// connection sees its own uncommitted rows.
std::vector<StoredEvent> Store::events_after(int64_t after_seq, size_t limit, const std::string& session_id) {
  std::vector<StoredEvent> out;
  Statement* q;
  if (session_id.empty()) {
    q = m_db->query("SELECT seq, type, session_id, envelope FROM events WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    if (!q) return out;
    q->bind(1, after_seq).bind(2, static_cast<int64_t>(limit));
  } else {
    q = m_db->query(
        "SELECT seq, type, session_id, envelope FROM events WHERE session_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3");
    if (!q) return out;
    q->bind(1, session_id).bind(2, after_seq).bind(3, static_cast<int64_t>(limit));
  }
  // Caps the memory set aside up front: a limit of 1000000 reserves 4096 entries and the vector
  // grows only if more rows arrive.
  out.reserve(limit < 4096 ? limit : 4096);
  while (q->step() == StepResult::Row) {
    out.push_back(StoredEvent{q->int64(0), q->text(1), q->text(2), q->text(3)});
  }
  q->reset();
  return out;
}

// COALESCE turns the NULL that MAX gives on an empty table into 0.
int64_t Store::max_seq() {
  auto* q = m_db->query("SELECT COALESCE(MAX(seq), 0) FROM events");
  int64_t v = 0;
  if (q && q->step() == StepResult::Row) v = q->int64(0);
  if (q) q->reset();
  return v;
}

// The bound is exclusive: with ts 100 an event at 99 goes and one at 100 stays.
int64_t Store::prune_events_before(int64_t ts) {
  auto* q = m_db->query("DELETE FROM events WHERE ts < ?1");
  if (!q || !q->bind(1, ts).run()) return 0;
  // Has to be read straight after the delete, as the next write replaces the count.
  return m_db->changes();
}

bool Store::add_usage(const std::string& turn_id, const std::string& session_id, const std::string& account_id,
                      const std::string& day, int64_t ts, double cost) {
  auto* q = m_db->query(
      "INSERT OR REPLACE INTO usage(turn_id, session_id, account_id, day, ts, cost_usd) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  return q && q->bind(1, turn_id).bind(2, session_id).bind(3, account_id).bind(4, day).bind(5, ts).bind(6, cost).run();
}

namespace {
double single_real(Statement* q) {
  double v = 0;
  if (q && q->step() == StepResult::Row) v = q->real(0);
  // Only one row is read, so the statement has not run to its end; the reset closes the read.
  if (q) q->reset();
  return v;
}
int64_t single_int(Statement* q) {
  int64_t v = 0;
  if (q && q->step() == StepResult::Row) v = q->int64(0);
  if (q) q->reset();
  return v;
}
}  // namespace

double Store::spent_on(const std::string& day) {
  auto* q = m_db->query("SELECT COALESCE(SUM(cost_usd), 0) FROM usage WHERE day = ?1");
  if (q) q->bind(1, day);
  return single_real(q);
}

double Store::spent_in_session(const std::string& session_id) {
  auto* q = m_db->query("SELECT COALESCE(SUM(cost_usd), 0) FROM usage WHERE session_id = ?1");
  if (q) q->bind(1, session_id);
  return single_real(q);
}

std::vector<UsageRow> Store::usage_rows(const std::string& day) {
  std::vector<UsageRow> out;
  // turn_id is the primary key of usage, so COUNT(*) is the number of turns. The column order
  // matches the fields of UsageRow.
  auto* q = m_db->query(
      "SELECT account_id, SUM(cost_usd), COUNT(*) FROM usage WHERE day = ?1 GROUP BY account_id ORDER BY account_id");
  if (!q) return out;
  q->bind(1, day);
  while (q->step() == StepResult::Row) out.push_back(UsageRow{q->text(0), q->real(1), q->int64(2)});
  q->reset();
  return out;
}

int64_t Store::turns_started_since(int64_t ts) {
  auto* q = m_db->query("SELECT COUNT(*) FROM turns WHERE time >= ?1");
  if (q) q->bind(1, ts);
  return single_int(q);
}

int64_t Store::turns_of_session(const std::string& session_id) {
  auto* q = m_db->query("SELECT COUNT(*) FROM turns WHERE session_id = ?1");
  if (q) q->bind(1, session_id);
  return single_int(q);
}

// A key stored with an empty value gives an empty string, which callers can tell from the nullopt
// of an absent key.
std::optional<std::string> Store::meta(const std::string& key) {
  auto* q = m_db->query("SELECT value FROM meta WHERE key = ?1");
  if (!q) return std::nullopt;
  q->bind(1, key);
  std::optional<std::string> v;
  if (q->step() == StepResult::Row) v = q->text(0);
  q->reset();
  return v;
}

bool Store::set_meta(const std::string& key, const std::string& value) {
  auto* q = m_db->query("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  return q && q->bind(1, key).bind(2, value).run();
}

// The 'last_seq' row of meta is the one thing kept. max_seq cannot stand in for it, since it
// returns 0 once events is empty.
bool Store::wipe() {
  commit_batch();
  std::string error;
  return m_db->exec(
      "BEGIN; DELETE FROM sessions; DELETE FROM turns; DELETE FROM approvals; DELETE FROM accounts;"
      " DELETE FROM connections; DELETE FROM events; DELETE FROM usage; DELETE FROM meta WHERE key <> 'last_seq';"
      " COMMIT;",
      error);
}

}  // namespace k27
