/*
 * Adapts SQLiteDB to the DatabaseAccess seam. open hands out a raw owning pointer that must come
 * back through close, and getAllArtists copies the database's artist names into std::string.
 */
#include "app/main/database_wiring.h"

#include <memory>

#include "library/db/sqlite_db.h"
#include "utl/log/syslog.h"

namespace kvapp {

SQLiteDB* SqliteDatabaseAccess::open(const std::string& path) {
    auto db = std::make_unique<SQLiteDB>(juce::String::fromUTF8(path.c_str()));
    // On this path the unique_ptr destroys the unopened database, so a failure returns null
    // without leaking it.
    if (!db->isOpen()) {
        utl::syslog(utl::kLogErr, "%s: unable to open the database %s",
                    "SqliteDatabaseAccess::open", path.c_str());
        return nullptr;
    }
    return db.release();
}

void SqliteDatabaseAccess::close(SQLiteDB* db) { delete db; }

// Names are appended to whatever artists already holds. They are copied whatever rc says, and rc
// is returned unchanged.
int SqliteDatabaseAccess::getAllArtists(SQLiteDB* db, std::vector<std::string>* artists) {
    juce::StringArray names;
    const int rc = db->getAllArtists(names);
    for (const auto& n : names) artists->push_back(n.toStdString());
    return rc;
}

}  // namespace kvapp
