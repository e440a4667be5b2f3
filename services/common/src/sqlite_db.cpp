/*
 * Wraps a SQLite connection and keeps one prepared statement for each SQL text. A caller gets a
 * statement from Db::query(), binds its values, then calls run() for a write or step() and the
 * column getters for rows. The Db owns the statements, so their pointers last until it is
 * destroyed. Asking for the same text again resets the shared statement and ends a read still in
 * progress on it.
 */
#include "k27/sqlite_db.h"

#include <cstdio>

namespace k27 {

Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call.
  // Parameter indexes start at 1, whereas the column getters count from 0.
  sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(m_stmt, index, value);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(m_stmt, index, value);
  return *this;
}
Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(m_stmt, index);
  return *this;
}

StepResult Statement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return StepResult::Row;
  if (rc == SQLITE_DONE) return StepResult::Done;
  return StepResult::Error;
}

// The reset ends the statement at once, so it does not hold its locks until the next use. A
// returned row counts as success and is discarded.
bool Statement::run() {
  StepResult r = step();
  reset();
  return r != StepResult::Error;
}

// NULL also reads as an empty string; is_null() tells the two apart.
std::string Statement::text(int column) const {
  const unsigned char* t = sqlite3_column_text(m_stmt, column);
  if (!t) return {};
  // The length is asked for after the text, because fetching the text may convert the value and
  // change its size. Using it keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(m_stmt, column));
}
int64_t Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

void Statement::reset() {
  sqlite3_reset(m_stmt);
  // sqlite3_reset() keeps old bindings, so without this a parameter left unbound would reuse the
  // value from the previous run.
  sqlite3_clear_bindings(m_stmt);
}

std::unique_ptr<Db> Db::open(const std::string& path, std::string& error) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    error = raw ? sqlite3_errmsg(raw) : "cannot open database";
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // message is copied first because it belongs to that handle.
    sqlite3_close(raw);
    return nullptr;
  }
  // Waits up to two seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(raw, 2000);
  return std::unique_ptr<Db>(new Db(raw));
}

Db::~Db() {
  // Statements must be finalized first; sqlite3_close() refuses to close a connection that still
  // has any.
  m_cache.clear();
  sqlite3_close(m_db);
}

bool Db::exec(const char* sql, std::string& error) {
  char* msg = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    error = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

Statement* Db::query(const char* sql) {
  // The key is the exact text, so a difference in spacing creates a second statement.
  auto it = m_cache.find(std::string_view(sql));
  if (it != m_cache.end()) {
    it->second->reset();
    return it->second.get();
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: cannot prepare statement: %s\n", sqlite3_errmsg(m_db));
    return nullptr;
  }
  auto [pos, _] = m_cache.emplace(std::string(sql), std::make_unique<Statement>(stmt));
  return pos->second.get();
}

std::string Db::last_error() const { return sqlite3_errmsg(m_db); }
int64_t Db::changes() const { return sqlite3_changes64(m_db); }

bool Db::begin() {
  std::string e;
  // Takes the write lock at the start, so a conflict with another writer shows up here and not
  // halfway through the transaction.
  return exec("BEGIN IMMEDIATE", e);
}
bool Db::commit() {
  std::string e;
  return exec("COMMIT", e);
}

}  // namespace k27
