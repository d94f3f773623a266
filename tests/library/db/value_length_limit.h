#pragma once
// Makes one bind of a statement fail, through SQLite's own limits: while a
// ValueLengthLimit lives, every connection opened gets a length limit of
// kMaxValueBytes, and binding a longer text fails with SQLITE_TOOBIG.
// Connections opened before it, and after it went, are not limited.
#include <sqlite3.h>

#include <string>

namespace kvtest {

class ValueLengthLimit {
public:
    static constexpr int kMaxValueBytes = 4096;

    ValueLengthLimit() { sqlite3_auto_extension(entry()); }
    ~ValueLengthLimit() { sqlite3_cancel_auto_extension(entry()); }
    ValueLengthLimit(const ValueLengthLimit&) = delete;
    ValueLengthLimit& operator=(const ValueLengthLimit&) = delete;

    // A text that no limited connection can bind.
    static std::string tooLong() { return std::string(kMaxValueBytes + 1, 'x'); }

private:
    static int limit(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
        return SQLITE_OK;
    }
    // SQLite keeps entry points as void (*)(void) and calls them with their
    // real type.
    using Entry = void (*)();
    static Entry entry() { return reinterpret_cast<Entry>(&limit); }
};

}  // namespace kvtest
