// SQLiteDB: the tag values of a track in one state, and the importer's
// batch write that keeps the undo record.
//
// Empty values are stored as NULL by inserts and updates alike, and NULL
// reads back as empty text, so that a record compares equal to what was
// stored from it and an unchanged library writes nothing on re-import.
#include "library/db/batch_plan.h"
#include "library/db/database_lock.h"
#include "library/db/record_values.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;

namespace {

bool isKeyOf(const juce::String& key, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (key.equalsIgnoreCase(name)) return true;
    return false;
}

}  // namespace

int SQLiteDB::getTrackInfo(Record& record, int trackId, int state) {
    static const char* const kFn = "SQLiteDB::getTrackInfo";
    static const char* const kSql = "select * from track_info where trackId=? and state=?";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindIntInt(statement, kSql, trackId, state) != SQLITE_OK) return SQLITE_ERROR;
    const int rc = statement.step();
    if (rc == SQLITE_ROW) {
        _rowToRecord(statement, record);
    } else if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
    }
    return rc;
}

int SQLiteDB::getTrackInfoByFilename(Record& record, const juce::String& filename, int state) {
    record.clear();
    DatabaseLockGuard hold(databaseLock());
    const int trackId = _getTrackId(filename);
    if (trackId == kTrackLookupFailed) return kError;
    if (trackId <= 0) return kNotFound;
    return getTrackInfo(record, trackId, state);
}

int SQLiteDB::writeTrackInfo(const juce::String& filename, const Record& record) {
    DatabaseLockGuard hold(databaseLock());
    const int trackId = _findOrInsertTrack(filename);
    if (trackId <= 0) {
        utl::syslog(utl::kLogErr, "%s: unable to get track id for %s", "SQLiteDB::writeTrackInfo",
                    filename.toRawUTF8());
        return SQLITE_ERROR;
    }
    return writeTrackInfo(trackId, record);
}

int SQLiteDB::writeTrackInfo(int trackId, const Record& record) {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    if (!_trackIdExists(trackId)) {
        utl::syslog(utl::kLogErr, "%s: passed an invalid trackId: %d", "SQLiteDB::writeTrackInfo",
                    trackId);
        return SQLITE_ERROR;
    }
    // A record without "state" stands for state 0, the column's default:
    // one row per (trackId, state), never a second one.
    const std::int64_t state = kv::db::leadingInteger(record["state"]);
    if (_rowCount("select count(*) from track_info where trackId=? and state=? limit 1", trackId,
                  state) > 0)
        return _updateTrackInfo(trackId, record);
    return _insertTrackInfo(trackId, record);
}

int SQLiteDB::writeTrackInfo(const RecordList& records) {
    static const char* const kFn = "SQLiteDB::writeTrackInfo";
    if (!connection_) return SQLITE_ERROR;
    // The lock is held from BEGIN to END: other threads wait for the whole
    // batch instead of slipping their statements into its transaction.
    DatabaseLockGuard hold(databaseLock());
    int rc = _beginTransaction();
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin a transaction. %s", kFn, _errorText());
        return rc;
    }
    int result = SQLITE_DONE;
    kv::db::BatchPlan plan;
    for (const auto& record : records) {
        rc = _writeBatchRecord(record, plan);
        if (rc != SQLITE_DONE) result = rc;
    }
    rc = _endTransaction();
    return rc != SQLITE_DONE ? rc : result;
}

// One imported record: insert a new file, leave a file alone once a
// clean-up was applied to it, otherwise update its row when a value
// changed. kDone when the record needed nothing more.
int SQLiteDB::_writeBatchRecord(const Record& record) {
    static const char* const kFn = "SQLiteDB::writeTrackInfo";
    const juce::String filename = record["Filename"];
    if (filename.isEmpty()) return SQLITE_DONE;
    const bool applied = record["state"] == "1";

    int trackId = _getTrackId(filename);
    if (trackId == kTrackLookupFailed) return SQLITE_ERROR;  // never a second row for a file
    if (trackId <= 0) {
        trackId = _insertTrack(filename);
        if (trackId <= 0) return SQLITE_ERROR;
        return _insertTrackInfo(trackId, record);
    }

    if (!applied) {
        // The undo record (state 0) is frozen once values were applied.
        const int appliedRows =
            _rowCount("select count(*) from track_info where trackId=? and state=? limit 1",
                      trackId, kStateApplied);
        if (appliedRows != 0) return appliedRows > 0 ? SQLITE_DONE : SQLITE_ERROR;
    }
    Record stored;
    const int state = applied ? kStateApplied : kStateImported;
    const int rc = getTrackInfo(stored, trackId, state);
    if (rc == SQLITE_DONE) {
        // A track row made by another writer (an applied or matched track)
        // still gets its undo record.
        utl::syslog(utl::kLogDebug, "%s: track %s has no row of state %d. adding it", kFn,
                    filename.toRawUTF8(), state);
        return _insertTrackInfo(trackId, record);
    }
    if (rc != SQLITE_ROW) {
        utl::syslog(utl::kLogErr, "%s: unable to load track_info for track id %d", kFn, trackId);
        return rc;
    }
    juce::String differingKey;
    if (_sameStoredValues(stored, record, differingKey)) return SQLITE_DONE;
    utl::syslog(utl::kLogDebug, "%s: track %s has different key %s. updating db", kFn,
                filename.toRawUTF8(), differingKey.toRawUTF8());
    return _updateTrackInfo(trackId, record);
}

// True when every value the record would write equals the stored one, as
// the database would store it (integers by their leading number, empty as
// NULL). Keys that name no column are never stored and not compared.
bool SQLiteDB::_sameStoredValues(const Record& stored, const Record& record,
                                 juce::String& differingKey) {
    const bool hasGenre2 = record.containsKey("Genre_2");
    const auto& keys = record.getAllKeys();
    const auto& values = record.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        const juce::String& key = keys[i];
        if (isKeyOf(key, {"Filename", "state", "id", "trackId"})) continue;
        juce::String storedKey;
        if (key.equalsIgnoreCase("Genre_2") || key.equalsIgnoreCase("Genre")) {
            if (hasGenre2 && !key.equalsIgnoreCase("Genre_2")) continue;
            storedKey = "Genre_2";
        } else {
            storedKey = _columnForKey("track_info", key);
            if (storedKey.isEmpty()) continue;
        }
        const juce::String value =
            _isIntColumn(storedKey) ? kv::db::storedIntegerText(values[i]) : values[i];
        if (stored[storedKey] != value) {
            differingKey = key;
            return false;
        }
    }
    return true;
}

bool SQLiteDB::_trackIdExists(int trackId) {
    static const char* const kFn = "SQLiteDB::_trackIdExists";
    static const char* const kSql = "select count(*) from track where id = ? limit 1";
    if (!connection_) return true;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindInt(statement, kSql, trackId) != SQLITE_OK) return false;
    if (statement.step() != SQLITE_ROW) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
        return false;
    }
    return statement.columnInt64(0) > 0;
}

int SQLiteDB::_rowCount(const char* sql, std::int64_t a, std::int64_t b) {
    if (!connection_) return -1;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindIntInt(statement, sql, a, b) != SQLITE_OK) return -1;
    if (statement.step() != SQLITE_ROW) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", "SQLiteDB::_rowCount", sql,
                    _errorText());
        return -1;
    }
    return static_cast<int>(statement.columnInt64(0));
}

int SQLiteDB::_insertTrackInfo(int trackId, const Record& record) {
    Record values(record);
    values.set("trackId", juce::String(trackId));
    values.remove("Filename");
    if (values.containsKey("Genre_2")) {
        const juce::String genre = values["Genre_2"];
        if (genre.isNotEmpty()) values.set("Genre", genre);
        values.remove("Genre_2");
    }
    return _insertRow("track_info", values);
}

void SQLiteDB::_trackInfoAssignments(const Record& record, juce::StringArray& columns,
                                     juce::StringArray& values, const char* fn) {
    // An update never moves a row: its id, trackId and state stay.
    const bool hasGenre2 = record.containsKey("Genre_2");
    const auto& keys = record.getAllKeys();
    for (int i = 0; i < keys.size(); ++i) {
        const juce::String& key = keys[i];
        if (isKeyOf(key, {"state", "Filename", "id"})) continue;
        juce::String column;
        if (key.equalsIgnoreCase("Genre_2")) {
            column = "Genre";
        } else if (hasGenre2 && key.equalsIgnoreCase("Genre")) {
            continue;
        } else {
            column = _columnForKey("track_info", key);
            if (column.isEmpty()) {
                utl::syslog(utl::kLogWarning, "%s: skipping key '%s', not a column of track_info",
                            fn, key.toRawUTF8());
                continue;
            }
        }
        if (column.equalsIgnoreCase("trackId") || columns.contains(column, true)) continue;
        columns.add(column);
        values.add(record.getAllValues()[i]);
    }
}

int SQLiteDB::_updateTrackInfo(int trackId, const Record& record) {
    const int state = static_cast<int>(kv::db::leadingInteger(record["state"]));
    return _updateTrackInfoWhere(record,
                                 {{"trackId", "trackId", trackId}, {"state", "state", state}},
                                 "SQLiteDB::_updateTrackInfo");
}

int SQLiteDB::_updateInfoRow(int infoId, const Record& record) {
    return _updateTrackInfoWhere(record, {{"id", "id", infoId}}, "SQLiteDB::_updateInfoRow");
}

int SQLiteDB::_updateTrackInfoWhere(const Record& record, std::initializer_list<KeyBinding> where,
                                    const char* fn) {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    juce::StringArray columns;
    juce::StringArray values;
    _trackInfoAssignments(record, columns, values, fn);
    if (columns.isEmpty()) return SQLITE_DONE;  // nothing that the row could take

    juce::String sql;
    const int rc = _updateRow("track_info", columns, values, where, fn, sql);
    if (rc != SQLITE_DONE && sql.isNotEmpty()) {
        juce::StringArray keys;  // "trackId is 7", "state is 1"
        for (const KeyBinding& key : where)
            keys.add(juce::String(key.name) + " is " + juce::String(key.value));
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s' where %s. %s", fn,
                    sql.toRawUTF8(), keys.joinIntoString(" and ").toRawUTF8(), _errorText());
    }
    return rc;
}
