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
)sql";

}  // namespace

std::unique_ptr<Db> open_central_db(const std::string& path, std::string& error) {
  auto db = Db::open(path, error);
  if (!db) return nullptr;
  if (!db->exec(k_schema, error)) return nullptr;
  ::chmod(path.c_str(), 0600);
  return db;
}

bool wipe_central_db(Db& db) {
  std::string error;
  // Children before parents, so the foreign keys hold at every step.
  return db.exec(
      "DELETE FROM machines; DELETE FROM enroll_tokens; DELETE FROM auth_sessions; DELETE FROM invitations;"
      "DELETE FROM users; DELETE FROM companies;",
      error);
}

}  // namespace k27
