/*
 * Opens the SQLite file, brings its tables to the current shape, and can empty them all again.
 * Opening runs two steps in order at every start: the schema, whose IF NOT EXISTS clauses leave
 * existing tables alone, then the ALTER statements for columns that those CREATE statements do not
 * mention. Foreign keys tie the records to users and companies, so deleting a parent removes its
 * children, clears their reference or, for persons.org_id, is refused while a child remains. The
 * caller owns the connection it gets back.
 */
#include "database.h"

#include <sys/stat.h>

namespace k27 {

namespace {

// Tokens of every kind are kept only as keyed hashes; ids are random UUIDs; times are epoch ms.
constexpr const char* k_schema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS companies(
  id TEXT PRIMARY KEY, name TEXT NOT NULL, employees_planned INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL, role TEXT NOT NULL,
  org_id TEXT REFERENCES companies(id) ON DELETE SET NULL, password_hash TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS auth_sessions(
  id TEXT PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  via TEXT NOT NULL, must_set_password INTEGER NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  revoked_at INTEGER);
CREATE INDEX IF NOT EXISTS auth_sessions_by_user ON auth_sessions(user_id);
CREATE TABLE IF NOT EXISTS enroll_tokens(
  id TEXT PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, kind TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, used_at INTEGER);
CREATE TABLE IF NOT EXISTS invitations(
  id TEXT PRIMARY KEY, code_hash TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL, used_at INTEGER,
  org_id TEXT REFERENCES companies(id) ON DELETE SET NULL);
CREATE TABLE IF NOT EXISTS machines(
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, hostname TEXT,
  os TEXT NOT NULL, secret_hash TEXT, created_at INTEGER NOT NULL, last_seen_at INTEGER);
CREATE INDEX IF NOT EXISTS machines_by_user ON machines(user_id, created_at);
CREATE TABLE IF NOT EXISTS persons(
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE, org_id TEXT NOT NULL REFERENCES companies(id),
  access_mode TEXT NOT NULL, privacy_level TEXT NOT NULL, full_trust INTEGER NOT NULL, instructions TEXT,
  skills TEXT NOT NULL, allowed_models TEXT, default_model TEXT, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS persons_by_org ON persons(org_id, created_at);
CREATE TABLE IF NOT EXISTS api_keys(
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, status TEXT NOT NULL,
  cap_month_usd REAL, cap_day_usd REAL, created_at INTEGER NOT NULL, revoked_at INTEGER);
CREATE INDEX IF NOT EXISTS api_keys_by_user ON api_keys(user_id, created_at);
CREATE TABLE IF NOT EXISTS tasks(
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, title TEXT, status TEXT NOT NULL,
  cost_usd REAL NOT NULL, requests INTEGER NOT NULL, started_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tasks_by_user ON tasks(user_id, started_at);
CREATE TABLE IF NOT EXISTS model_catalog(
  id TEXT PRIMARY KEY, label TEXT NOT NULL, engine TEXT NOT NULL, tier TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS provider_credentials(
  org_id TEXT NOT NULL REFERENCES companies(id) ON DELETE CASCADE, person_id TEXT NOT NULL, provider TEXT NOT NULL,
  sealed TEXT NOT NULL, hint TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY(org_id, person_id, provider));
CREATE TABLE IF NOT EXISTS work_secrets(
  org_id TEXT NOT NULL REFERENCES companies(id) ON DELETE CASCADE, person_id TEXT NOT NULL, name TEXT NOT NULL,
  sealed TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY(org_id, person_id, name));
CREATE TABLE IF NOT EXISTS gateway_keys(provider TEXT PRIMARY KEY, sealed TEXT NOT NULL, linked_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ledger(
  id TEXT PRIMARY KEY, org_id TEXT NOT NULL REFERENCES companies(id) ON DELETE CASCADE, kind TEXT NOT NULL,
  amount_usd REAL NOT NULL, memo TEXT, actor_id TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, actor TEXT NOT NULL, org_id TEXT, action TEXT NOT NULL,
  target TEXT, detail TEXT);
)sql";

// Columns added after the first release. Adding one that a database already has fails, which is
// what makes this safe to run at every start.
constexpr const char* k_added_columns[] = {
    "ALTER TABLE companies ADD COLUMN kind TEXT NOT NULL DEFAULT 'empresa'",
    "ALTER TABLE companies ADD COLUMN billing_mode TEXT NOT NULL DEFAULT 'prepago'",
    "ALTER TABLE companies ADD COLUMN segment TEXT",
    "ALTER TABLE companies ADD COLUMN margin_pct REAL NOT NULL DEFAULT 0.4",
    "ALTER TABLE companies ADD COLUMN status TEXT NOT NULL DEFAULT 'active'",
    "ALTER TABLE companies ADD COLUMN admin_key_hash TEXT",
    "ALTER TABLE invitations ADD COLUMN note TEXT",
    "ALTER TABLE invitations ADD COLUMN code_hint TEXT",
    "ALTER TABLE invitations ADD COLUMN expires_at INTEGER",
    "ALTER TABLE invitations ADD COLUMN revoked_at INTEGER",
    "ALTER TABLE machines ADD COLUMN stop_requested_at INTEGER",
};

}  // namespace

// Null means that the file did not open or the schema script failed, and `error` is the string
// handed to the call that failed. A failing column statement does not count as a failure.
std::unique_ptr<Db> open_central_db(const std::string& path, std::string& error) {
  auto db = Db::open(path, error);
  if (!db) return nullptr;
  if (!db->exec(k_schema, error)) return nullptr;
  // This has to follow the schema, since ALTER TABLE needs its table. A new file gets these
  // columns here too; from the second start on, each statement fails as a duplicate. Rows that
  // were there before take the default: an old company reads as status 'active' with a margin_pct
  // of 0.4. SQLite refuses a NOT NULL column without a non-null default, and that refusal would go
  // unnoticed here.
  for (const char* column : k_added_columns) {
    std::string already_there;
    // The message goes into a string of its own, so the expected failures never show up in the
    // caller's `error`.
    db->exec(column, already_there);
  }
  ::chmod(path.c_str(), 0600);
  return db;
}

// Empties the tables but keeps them, with their indexes and added columns, so the connection stays
// usable without another open_central_db. A new table needs its own DELETE here, ahead of the
// tables it references: persons, for one, must go before companies, because its org_id has no ON
// DELETE action.
bool wipe_central_db(Db& db) {
  // The text of a failure ends here; the caller learns only that the wipe did not succeed.
  std::string error;
  // Children before parents, so the foreign keys hold at every step.
  return db.exec(
      "DELETE FROM audit; DELETE FROM ledger; DELETE FROM gateway_keys; DELETE FROM work_secrets;"
      "DELETE FROM provider_credentials; DELETE FROM model_catalog; DELETE FROM tasks; DELETE FROM api_keys;"
      "DELETE FROM persons; DELETE FROM machines; DELETE FROM enroll_tokens; DELETE FROM auth_sessions; DELETE FROM invitations;"
      "DELETE FROM users; DELETE FROM companies;",
      error);
}

}  // namespace k27
