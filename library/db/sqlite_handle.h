#pragma once
// Owners of the SQLite connection and of one prepared statement.
//
// Only the database's own sources include this header; the rest of the
// program sees SQLiteDB alone and never a sqlite3 handle.
//
// Threads: neither class locks. Every use happens under the database lock
// (database_lock.h), from prepare to finalize; the statement cache is
// touched only there too.
#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kv::db {

// The one connection of a SQLiteDB, with a small cache of prepared
// statements for the statements that run once per record; closed when it
// goes.
class SqliteConnection {
public:
    explicit SqliteConnection(sqlite3* handle) : handle_(handle) {}
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* get() const { return handle_; }
    const char* errorText() const { return sqlite3_errmsg(handle_); }

    // A prepared statement for this text: the cached one when it is free,
    // else a new one (cached when there is room). cached tells whether it
    // must go back with giveBack.
    int take(const char* sql, sqlite3_stmt** statement, bool* cached);
    // Resets a cached statement and marks it free again.
    void giveBack(sqlite3_stmt* statement);

private:
    static constexpr size_t kMaxCached = 64;
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    sqlite3* handle_;
    std::unordered_map<std::string, Cached> cache_;
};

// One prepared statement, finalized when it goes or is prepared again.
// Texts are bound as UTF-8 copies (SQLITE_TRANSIENT); integers as 64 bits,
// since file sizes and durations pass 2^31.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement() { finalize(); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // A statement of its own, finalized when done. For statements whose
    // column names are read before the first step: a cached statement keeps
    // the columns it was prepared with until it is stepped again.
    int prepare(SqliteConnection& connection, const char* sql);
    int prepare(SqliteConnection& connection, const juce::String& sql) {
        return prepare(connection, sql.toRawUTF8());
    }
    // A statement from the connection's cache, given back reset when done.
    // For the statements that run once per record.
    int prepareCached(SqliteConnection& connection, const char* sql);
    int prepareCached(SqliteConnection& connection, const juce::String& sql) {
        return prepareCached(connection, sql.toRawUTF8());
    }
    bool isPrepared() const { return stmt_ != nullptr; }
    void finalize();

    int bindInt64(int position, std::int64_t value);
    int bindText(int position, const juce::String& value);
    int bindNull(int position);
    int step() { return sqlite3_step(stmt_); }
    int reset() { return sqlite3_reset(stmt_); }

    int columnCount() const { return sqlite3_column_count(stmt_); }
    juce::String columnName(int column) const;
    bool columnIsNull(int column) const {
        return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
    }
    std::int64_t columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
    // The value's UTF-8 bytes as stored (empty for NULL).
    std::string columnBytes(int column) const;
    juce::String columnText(int column) const;
    // A value as a track record holds it: an INTEGER as its decimal text,
    // NULL as empty text, anything else as its text.
    juce::String columnValue(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    SqliteConnection* cachedBy_ = nullptr;  // set while stmt_ is a cached one
};

}  // namespace kv::db
