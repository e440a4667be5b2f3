// The central's SQLite database: its schema and the wipe used by the test-control reset. The
// record stores (users, sessions, tokens, machines) each own their statements.
#pragma once

#include <memory>
#include <string>

#include "k27/sqlite_db.h"

namespace k27 {

// Opens (creating) the database file, private to the user, with the current schema.
std::unique_ptr<Db> open_central_db(const std::string& path, std::string& error);
// Deletes every record of every table.
bool wipe_central_db(Db& db);

}  // namespace k27
