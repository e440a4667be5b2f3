// One SQLite connection with prepared statements cached by their text. Values always travel as
// bound parameters; statement text is never assembled from input.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace k27 {

enum class StepResult { Row, Done, Error };

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  StepResult step();
  // Runs a statement that returns no rows; false on error.
  bool run();

  std::string text(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  bool is_null(int column) const;

  void reset();

 private:
  sqlite3_stmt* m_stmt;
};

class Db {
 public:
  static std::unique_ptr<Db> open(const std::string& path, std::string& error);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // For schema and pragmas written in the code; never for statements carrying input.
  bool exec(const char* sql, std::string& error);
  // A reset statement ready for binding; the Db keeps it for the next use of the same text.
  // Returns nullptr (and logs) when the text does not compile, which is a programming error.
  Statement* query(const char* sql);
  std::string last_error() const;
  int64_t changes() const;

  bool begin();
  bool commit();

 private:
  explicit Db(sqlite3* db) : m_db(db) {}
  sqlite3* m_db;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> m_cache;
};

}  // namespace k27
