// SQLiteDB: opening the file and the statement primitives that every
// operation is built on.
#include "library/db/sqlite_db.h"

#include <filesystem>
#include <system_error>

#include "library/db/database_lock.h"
#include "library/db/record_values.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;
using kv::db::quoteIdentifier;

namespace {

// Record keys whose values are stored as integers. Besides the INTEGER
// columns of the schema this names "DiskSize", a column of the first
// schema version.
const char* const kIntColumns[] = {
    "DiskSize",   "trackId",     "TrackNumber", "Year",      "AlbumArt",  "TrackCount",
    "DiskNumber", "DisksInSet",  "MissDataCnt", "state",     "id",        "confidence",
    "albumId",    "ReleaseYear", "Size",        "TotalTime", "SampleRate"};

// Another process (or a tool) holding the file's lock makes a statement
// wait this long before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

SQLiteDB::SQLiteDB(const juce::String& path, Durability durability)
    : path_(path), durability_(durability) {
    static const char* const kFn = "SQLiteDB::SQLiteDB";
    DatabaseLockGuard hold(databaseLock());

    const std::filesystem::path folder = std::filesystem::path(path.toStdString()).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            utl::syslog(utl::kLogErr, "%s: unable to create the database directory: %s", kFn,
                        folder.c_str());
    }

    sqlite3* handle = nullptr;
    // An empty name would open a private temporary database that vanishes
    // at exit: no place to keep anything.
    int rc = path.isEmpty() ? SQLITE_CANTOPEN : sqlite3_open(path.toRawUTF8(), &handle);
    if (rc == SQLITE_OK) {
        // SQLite opens lazily: a folder or a file that is not a database in
        // the way only fails at the first read. Treat both as a failed open.
        rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error opening db file %s. %s", kFn, path.toRawUTF8(),
                    handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        return;
    }
    connection_ = std::make_unique<kv::db::SqliteConnection>(handle);
    utl::syslog(utl::kLogDebug, "%s: opened db file %s", kFn, path.toRawUTF8());
    for (const char* name : kIntColumns) intColumns_.add(name);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);

    if (durability_ == Durability::kDurable) _useWriteAheadLog();
    if (_syncFully(false) != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing PRAGMA1", kFn);
    if (_execStatement("PRAGMA temp_store = MEMORY") != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing PRAGMA2", kFn);

    _convertV1Schema();
    _convertV2Schema();
    _createTables();
    _addAlbumTrackInfoIds();
    _addWriteOrderBootIds();
}

SQLiteDB::~SQLiteDB() {
    DatabaseLockGuard hold(databaseLock());
    // Back to a plain rollback journal: the closed file then opens in a
    // read-only folder, where a write-ahead log could not be set up. Another
    // connection still open keeps the log (without waiting for it); the
    // next open takes it over.
    if (writeAheadLog_) sqlite3_busy_timeout(connection_->get(), 0);
    if (writeAheadLog_ && _execJournalMode("DELETE") != "delete")
        utl::syslog(utl::kLogDebug, "%s: the file keeps its write-ahead log. %s",
                    "SQLiteDB::~SQLiteDB", _errorText());
    connection_.reset();
}

juce::String SQLiteDB::_execJournalMode(const char* mode) {
    const juce::String sql = juce::String("PRAGMA journal_mode = ") + mode;
    Statement statement;
    if (statement.prepare(*connection_, sql) != SQLITE_OK || statement.step() != SQLITE_ROW)
        return {};
    return statement.columnText(0).toLowerCase();
}

// A write-ahead log appends each commit instead of rewriting pages through
// a journal, and with normal syncs it syncs only when the log is copied
// back: the import stays fast and every commit survives a killed program.
// A file that cannot take one (a read-only folder) keeps its journal.
void SQLiteDB::_useWriteAheadLog() {
    writeAheadLog_ = _execJournalMode("WAL") == "wal";
    if (!writeAheadLog_)
        utl::syslog(utl::kLogWarning, "%s: no write-ahead log for %s. %s", "SQLiteDB::SQLiteDB",
                    path_.toRawUTF8(), _errorText());
}

// Normal syncs for everything but the transactions that hold undo values;
// no syncs at all for a file opened kUnsynced.
int SQLiteDB::_syncFully(bool full) {
    if (durability_ == Durability::kUnsynced) return _execStatement("PRAGMA synchronous = OFF");
    return _execStatement(full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

int SQLiteDB::_failureCode() const {
    if (!connection_) return SQLITE_ERROR;
    const int rc = sqlite3_errcode(connection_->get());
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

const char* SQLiteDB::_errorText() const {
    return connection_ != nullptr ? connection_->errorText() : "no connection";
}

int SQLiteDB::_execStatement(const char* sql) {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    const int rc = statement.prepareCached(*connection_, sql);
    if (rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql '%s'. %s", "SQLiteDB::_execStatement",
                    sql, _errorText());
        return rc;
    }
    return statement.step();
}

int SQLiteDB::_getCount(const char* sql) {
    static const char* const kFn = "SQLiteDB::_getCount";
    if (!connection_) return -1;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (statement.prepare(*connection_, sql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql '%s'. %s", kFn, sql, _errorText());
        return -1;
    }
    if (statement.step() != SQLITE_ROW) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, sql, _errorText());
        return -1;
    }
    return static_cast<int>(statement.columnInt64(0));
}

// The caller holds the database lock from here until the matching END or
// ROLLBACK. Every transaction of this class writes: it takes the file's
// write lock at once, waiting up to the busy time-out for another program
// that holds it. A transaction that read first would get "busy" at its
// first write without any wait.
int SQLiteDB::_beginTransaction() {
    return _execStatement("BEGIN IMMEDIATE");
}
int SQLiteDB::_endTransaction() {
    const int rc = _execStatement("END");
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error committing a transaction. %s",
                    "SQLiteDB::_endTransaction", _errorText());
        // Never leave a transaction open for the next user of the lock.
        _rollbackTransaction();
    }
    return rc;
}
int SQLiteDB::_rollbackTransaction() {
    return _execStatement("ROLLBACK");
}

int SQLiteDB::selectRows(const char* table, const char* column, std::int64_t value,
                         juce::StringArray& columnNames, std::vector<juce::StringArray>& rows) {
    static const char* const kFn = "SQLiteDB::selectRows";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    const juce::String sql =
        "select * from " + quoteIdentifier(table) + " where " + quoteIdentifier(column) + " = ?";
    Statement statement;
    if (statement.prepareCached(*connection_, sql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql '%s'. %s", kFn, sql.toRawUTF8(),
                    _errorText());
        return SQLITE_ERROR;
    }
    if (statement.bindInt64(1, value) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding arg1 to %s", kFn, sql.toRawUTF8());
        return SQLITE_ERROR;
    }
    columnNames.clear();
    rows.clear();
    for (;;) {
        const int rc = statement.step();
        if (rc == SQLITE_DONE) return rc;
        if (rc != SQLITE_ROW) {
            utl::syslog(utl::kLogErr, "%s: error reading data from sql '%s'. %s", kFn,
                        sql.toRawUTF8(), _errorText());
            return rc;
        }
        if (columnNames.isEmpty()) _getColumnNames(statement, columnNames);
        juce::StringArray values;
        _getRowValues(statement, values);
        rows.push_back(std::move(values));
    }
}

int SQLiteDB::_insertRow(const char* table, const Record& record) {
    static const char* const kFn = "SQLiteDB::_insertRow";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    if (_tableColumns(table).isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: no table %s", kFn, table);
        return SQLITE_ERROR;
    }

    // The row id is always a new one: "id" of a record read back earlier
    // is never inserted again.
    juce::StringArray columns{"id"};
    juce::StringArray placeholders{"NULL"};
    juce::StringArray boundColumns;
    juce::StringArray boundValues;
    const auto& keys = record.getAllKeys();
    const auto& values = record.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i].equalsIgnoreCase("id")) continue;
        const juce::String column = _columnForKey(table, keys[i]);
        if (column.isEmpty()) {
            utl::syslog(utl::kLogWarning, "%s: skipping key '%s', not a column of %s", kFn,
                        keys[i].toRawUTF8(), table);
            continue;
        }
        if (columns.contains(quoteIdentifier(column))) continue;
        if (values[i].isEmpty() && _isIntColumn(column)) continue;
        columns.add(quoteIdentifier(column));
        placeholders.add(values[i].isEmpty() ? "NULL" : "?");
        if (values[i].isNotEmpty()) {
            boundColumns.add(column);
            boundValues.add(values[i]);
        }
    }
    const juce::String sql = "insert into " + quoteIdentifier(table) + " (" +
                             columns.joinIntoString(",") + ") values (" +
                             placeholders.joinIntoString(",") + ")";

    Statement statement;
    int rc = _prepareWithValues(statement, sql, boundColumns, boundValues, kFn);
    if (rc != SQLITE_OK) return rc;
    rc = statement.step();
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql. %s", kFn, _errorText());
    return rc;
}

int SQLiteDB::_getTrackId(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::_getTrackId";
    static const char* const kSql = "select id from track where Filename = ?";
    if (!connection_) return -1;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (statement.prepareCached(*connection_, kSql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql %s. %s", kFn, kSql, _errorText());
        return kTrackLookupFailed;
    }
    if (statement.bindText(1, filename) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding filePath to SQL_ID_FROM_FILEPATH", kFn);
        return kTrackLookupFailed;
    }
    const int rc = statement.step();
    if (rc == SQLITE_ROW) return static_cast<int>(statement.columnInt64(0));
    if (rc == SQLITE_DONE) return -1;
    utl::syslog(utl::kLogErr, "%s: error executing sql: %s. %s", kFn, kSql, _errorText());
    return kTrackLookupFailed;
}

int SQLiteDB::_insertTrack(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::_insertTrack";
    static const char* const kSql = "insert into track (id, Filename) values (NULL, ?)";
    if (!connection_) return -1;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (statement.prepareCached(*connection_, kSql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql '%s'. %s", kFn, kSql, _errorText());
        return -1;
    }
    if (statement.bindText(1, filename) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding key 'Filename'. %s", kFn, _errorText());
        return -1;
    }
    if (statement.step() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
        return -1;
    }
    return static_cast<int>(sqlite3_last_insert_rowid(connection_->get()));
}

int SQLiteDB::_findOrInsertTrack(const juce::String& filename) {
    if (filename.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: refusing a track without a file name",
                    "SQLiteDB::_findOrInsertTrack");
        return -1;
    }
    // Held across the look-up and the insert, so that two threads never
    // both insert a row for one file.
    DatabaseLockGuard hold(databaseLock());
    const int id = _getTrackId(filename);
    if (id == kTrackLookupFailed) return -1;  // the file may have a row: add none
    return id > 0 ? id : _insertTrack(filename);
}

int SQLiteDB::_prepareFor(Statement& statement, const char* sql, const char* fn) {
    if (!connection_) return SQLITE_ERROR;
    if (statement.prepareCached(*connection_, sql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing %s", fn, sql);
        statement.finalize();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int SQLiteDB::_bindInt(Statement& statement, const char* sql, std::int64_t a) {
    static const char* const kFn = "SQLiteDB::_bindInt";
    if (_prepareFor(statement, sql, kFn) != SQLITE_OK) return SQLITE_ERROR;
    if (statement.bindInt64(1, a) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding arg1 to %s", kFn, sql);
        statement.finalize();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int SQLiteDB::_bindIntInt(Statement& statement, const char* sql, std::int64_t a, std::int64_t b) {
    static const char* const kFn = "SQLiteDB::_bindIntInt";
    if (_bindInt(statement, sql, a) != SQLITE_OK) return SQLITE_ERROR;
    if (statement.bindInt64(2, b) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding arg2 to %s", kFn, sql);
        statement.finalize();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int SQLiteDB::_bindText(Statement& statement, const juce::String& text) {
    static const char* const kFn = "SQLiteDB::_bindText";
    static const char* const kSql = "select id from album where matchId=?";
    if (_prepareFor(statement, kSql, kFn) != SQLITE_OK) return SQLITE_ERROR;
    if (statement.bindText(1, text) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding arg1 to %s", kFn, kSql);
        statement.finalize();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

void SQLiteDB::_getColumnNames(Statement& statement, juce::StringArray& names) {
    names.clear();
    for (int i = 0; i < statement.columnCount(); ++i) names.add(statement.columnName(i));
}

void SQLiteDB::_getRowValues(Statement& statement, juce::StringArray& values) {
    values.clear();
    for (int i = 0; i < statement.columnCount(); ++i) values.add(statement.columnValue(i));
}

// Reads deliver the column Genre under the record key "Genre_2".
void SQLiteDB::_rowToRecord(Statement& statement, Record& record) {
    record.clear();
    for (int i = 0; i < statement.columnCount(); ++i) {
        const juce::String name = statement.columnName(i);
        record.set(name == "Genre" ? juce::String("Genre_2") : name, statement.columnValue(i));
    }
}

bool SQLiteDB::_isIntColumn(const juce::String& column) const {
    return intColumns_.contains(column, false);
}

int SQLiteDB::_bindValue(Statement& statement, int position, const juce::String& column,
                         const juce::String& value) {
    if (value.isEmpty()) return statement.bindNull(position);
    if (_isIntColumn(column)) return statement.bindInt64(position, kv::db::leadingInteger(value));
    return statement.bindText(position, value);
}

int SQLiteDB::_prepareWithValues(Statement& statement, const juce::String& sql,
                                 const juce::StringArray& columns, const juce::StringArray& values,
                                 const char* fn) {
    int rc = statement.prepareCached(*connection_, sql);
    if (rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql statement %s. %s", fn, sql.toRawUTF8(),
                    _errorText());
        return rc;
    }
    for (int i = 0; i < columns.size(); ++i) {
        rc = _bindValue(statement, i + 1, columns[i], values[i]);
        if (rc != SQLITE_OK) {
            // Stepping now would write the unbound columns as NULL.
            utl::syslog(utl::kLogErr, "%s: error binding key '%s'. %s", fn, columns[i].toRawUTF8(),
                        _errorText());
            return rc;
        }
    }
    return SQLITE_OK;
}

int SQLiteDB::_updateRow(const char* table, const juce::StringArray& columns,
                         const juce::StringArray& values, std::initializer_list<KeyBinding> where,
                         const char* fn, juce::String& sql) {
    juce::StringArray assignments;
    juce::StringArray conditions;
    for (const auto& column : columns) assignments.add(quoteIdentifier(column) + "=?");
    for (const auto& key : where) conditions.add(juce::String(key.column) + "=?");
    sql = "update " + quoteIdentifier(table) + " set " + assignments.joinIntoString(",") +
          " where " + conditions.joinIntoString(" and ");

    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    int rc = _prepareWithValues(statement, sql, columns, values, fn);
    int position = columns.size();
    for (auto key = where.begin(); rc == SQLITE_OK && key != where.end(); ++key) {
        rc = statement.bindInt64(++position, key->value);
        if (rc != SQLITE_OK)
            utl::syslog(utl::kLogErr, "%s: error binding key %s. %s", fn, key->name, _errorText());
    }
    if (rc != SQLITE_OK) {
        sql.clear();  // logged here already
        return rc;
    }
    return statement.step();
}

const juce::StringArray& SQLiteDB::_tableColumns(const char* table) {
    static const juce::StringArray kNone;
    if (!connection_) return kNone;
    DatabaseLockGuard hold(databaseLock());
    auto found = columnCache_.find(table);
    if (found != columnCache_.end()) return found->second;
    Statement statement;
    const juce::String sql = "select * from " + quoteIdentifier(table) + " limit 0";
    if (statement.prepare(*connection_, sql) != SQLITE_OK)
        return kNone;  // no such table (yet): not cached
    juce::StringArray columns;
    _getColumnNames(statement, columns);
    return columnCache_[table] = columns;
}

juce::String SQLiteDB::_columnForKey(const char* table, const juce::String& key) {
    const auto& columns = _tableColumns(table);
    const int index = columns.indexOf(key, true);
    return index >= 0 ? columns[index] : juce::String();
}
