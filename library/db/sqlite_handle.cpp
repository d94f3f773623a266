/*
 * Implements the connection's statement cache and the statement wrapper that borrows from it. A
 * SqliteStatement prepared with prepareCached gets its statement from SqliteConnection::take and,
 * on finalize, hands it to giveBack, which resets it and clears its bindings; any other statement
 * is finalized outright. The cache is keyed by SQL text, flags each entry in use, and never grows
 * past kMaxCached entries.
 */
#include "library/db/sqlite_handle.h"

namespace kv::db {

SqliteConnection::~SqliteConnection() {
    for (auto& entry : cache_) sqlite3_finalize(entry.second.statement);
    // sqlite3_close_v2 keeps the handle open until any statements still unfinalized are finalized.
    sqlite3_close_v2(handle_);
}

int SqliteConnection::take(const char* sql, sqlite3_stmt** statement, bool* cached) {
    *statement = nullptr;
    *cached = false;
    // The key is a std::string, so lookup compares the SQL text, not the pointer.
    auto found = cache_.find(sql);
    if (found != cache_.end()) {
        if (!found->second.inUse) {
            found->second.inUse = true;
            *statement = found->second.statement;
            *cached = true;
            return SQLITE_OK;
        }
        // In use further up the call stack: this caller gets its own.
        return sqlite3_prepare_v2(handle_, sql, -1, statement, nullptr);
    }
    // With the cache full, a new text gets an uncached statement; cached stays false, so finalize
    // frees it.
    if (cache_.size() >= kMaxCached)
        return sqlite3_prepare_v2(handle_, sql, -1, statement, nullptr);
    const int rc =
        sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    // Preparing an empty or comment-only text succeeds with a null statement, which is not cached.
    if (rc == SQLITE_OK && *statement != nullptr) {
        // The new entry starts in use, since it goes straight to this caller.
        cache_[sql] = Cached{*statement, true};
        *cached = true;
    }
    return rc;
}

void SqliteConnection::giveBack(sqlite3_stmt* statement) {
    // Reset and cleared, the next take starts with no pending row and no old values bound.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // A statement not found here is only reset.
    for (auto& entry : cache_) {
        if (entry.second.statement == statement) {
            entry.second.inUse = false;
            return;
        }
    }
}

int SqliteStatement::prepare(SqliteConnection& connection, const char* sql) {
    finalize();
    return sqlite3_prepare_v2(connection.get(), sql, -1, &stmt_, nullptr);
}

int SqliteStatement::prepareCached(SqliteConnection& connection, const char* sql) {
    finalize();
    bool cached = false;
    const int rc = connection.take(sql, &stmt_, &cached);
    // cachedBy_ is set only for a cached statement and decides whether finalize gives it back or
    // frees it.
    if (cached) cachedBy_ = &connection;
    return rc;
}

void SqliteStatement::finalize() {
    if (stmt_ == nullptr) return;
    if (cachedBy_ != nullptr)
        cachedBy_->giveBack(stmt_);
    else
        sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    cachedBy_ = nullptr;
}

int SqliteStatement::bindInt64(int position, std::int64_t value) {
    return sqlite3_bind_int64(stmt_, position, static_cast<sqlite3_int64>(value));
}

int SqliteStatement::bindText(int position, const juce::String& value) {
    return sqlite3_bind_text(stmt_, position, value.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

int SqliteStatement::bindNull(int position) {
    return sqlite3_bind_null(stmt_, position);
}

juce::String SqliteStatement::columnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? juce::String::fromUTF8(name) : juce::String();
}

std::string SqliteStatement::columnBytes(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    // The length comes from sqlite3_column_bytes after sqlite3_column_text, so it counts UTF-8
    // bytes and keeps embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

juce::String SqliteStatement::columnText(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return juce::String::fromUTF8(reinterpret_cast<const char*>(text),
                                  sqlite3_column_bytes(stmt_, column));
}

juce::String SqliteStatement::columnValue(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return juce::String(static_cast<juce::int64>(columnInt64(column)));
        default:
            return columnText(column);
    }
}

}  // namespace kv::db
