#pragma once
// A database file as a damaged disk leaves it, for tests of what the program
// says about it.
#include <string>

namespace kvtest {

// Keeps the first page of the SQLite file at path (its header and schema)
// and overwrites every later page with garbage: the file still opens, and
// every read of a table fails as malformed. False when the file is not an
// SQLite file of more than one page or cannot be written.
bool damageSqliteTables(const std::string& path);

// Overwrites the root page of one table with garbage: that table's reads
// fail as malformed while the others still answer. The file must be closed
// (no write-ahead log left). False when the table is not found.
bool damageSqliteTable(const std::string& path, const std::string& table);

}  // namespace kvtest
