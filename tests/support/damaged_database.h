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

}  // namespace kvtest
