// SQLiteDB: the direct path of the importer's batch write. It stores and
// compares exactly what the general path (_writeBatchRecord) does, but
// maps the records' keys to columns once per batch, reads only the columns
// a record can change, and checks for an applied row in the same read.
#include "library/db/batch_plan.h"
#include "library/db/database_lock.h"
#include "library/db/record_values.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::BatchPlan;
using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;
using kv::db::quoteIdentifier;

namespace {

const char* const kBatchFn = "SQLiteDB::writeTrackInfo";

// Whether a record's keys are the plan's. The importer's records share
// their key texts, so most keys are the very same text.
bool sameKeys(const juce::StringArray& planned, const juce::StringArray& keys) {
    if (planned.size() != keys.size()) return false;
    for (int i = 0; i < keys.size(); ++i)
        if (planned[i].getCharPointer() != keys[i].getCharPointer() && planned[i] != keys[i])
            return false;
    return true;
}

}  // namespace

void SQLiteDB::_makeBatchPlan(const Record& record, BatchPlan& plan) {
    plan = BatchPlan();
    plan.keys = record.getAllKeys();
    plan.direct = true;
    juce::StringArray compared;
    for (int i = 0; i < plan.keys.size() && plan.direct; ++i) {
        const juce::String& key = plan.keys[i];
        for (int before = 0; before < i; ++before)
            if (plan.keys[before].equalsIgnoreCase(key)) plan.direct = false;
        if (key.equalsIgnoreCase("Filename")) {
            plan.filenameIndex = i;
        } else if (key.equalsIgnoreCase("id") || key.equalsIgnoreCase("trackId") ||
                   key.equalsIgnoreCase("Genre")) {
            plan.direct = false;
        } else if (key.equalsIgnoreCase("Genre_2")) {
            // Stored in Genre; an empty one leaves the column out.
            plan.columns.push_back({i, "Genre", false, true, true});
        } else {
            const juce::String column = _columnForKey("track_info", key);
            if (column.isEmpty()) {
                plan.direct = false;  // the general path logs the key it skips
            } else {
                const bool isState = key.equalsIgnoreCase("state");
                if (isState) plan.stateIndex = i;
                const bool isInt = _isIntColumn(column);
                plan.columns.push_back({i, column, isInt, isInt, !isState});
            }
        }
    }
    if (plan.filenameIndex < 0 || plan.columns.size() > 63) plan.direct = false;
    if (!plan.direct) return;
    for (const BatchPlan::Column& column : plan.columns)
        if (column.compared) compared.add(quoteIdentifier(column.name));
    plan.selectSql = ("select state" + juce::String(compared.isEmpty() ? "" : ", ") +
                      compared.joinIntoString(", ") +
                      " from track_info where trackId=? and (state=? or state=1)")
                         .toStdString();
}

int SQLiteDB::_insertPlannedTrackInfo(BatchPlan& plan, int trackId, const Record& record) {
    static const char* const kFn = "SQLiteDB::_insertRow";
    const auto& values = record.getAllValues();
    std::uint64_t omitted = 0;
    for (size_t i = 0; i < plan.columns.size(); ++i)
        if (plan.columns[i].omittedWhenEmpty && values[plan.columns[i].keyIndex].isEmpty())
            omitted |= std::uint64_t{1} << i;
    std::string& sql = plan.insertSql[omitted];
    if (sql.empty()) {
        juce::String columns = "\"id\",\"trackId\"";
        juce::String placeholders = "NULL,?";
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            if (omitted & (std::uint64_t{1} << i)) continue;
            columns += "," + quoteIdentifier(plan.columns[i].name);
            placeholders += ",?";
        }
        sql = ("insert into \"track_info\" (" + columns + ") values (" + placeholders + ")")
                  .toStdString();
    }
    Statement statement;
    if (statement.prepareCached(*connection_, sql.c_str()) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql statement %s. %s", kFn, sql.c_str(),
                    _errorText());
        return SQLITE_ERROR;
    }
    int rc = statement.bindInt64(1, trackId);
    int position = 1;
    for (size_t i = 0; i < plan.columns.size() && rc == SQLITE_OK; ++i) {
        if (omitted & (std::uint64_t{1} << i)) continue;
        const BatchPlan::Column& column = plan.columns[i];
        const juce::String& value = values[column.keyIndex];
        ++position;
        if (value.isEmpty())
            rc = statement.bindNull(position);
        else if (column.isInt)
            rc = statement.bindInt64(position, kv::db::leadingInteger(value));
        else
            rc = statement.bindText(position, value);
    }
    if (rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding a value. %s", kFn, _errorText());
        return rc;
    }
    rc = statement.step();
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql. %s", kFn, _errorText());
    return rc;
}

int SQLiteDB::_writeBatchRecord(const Record& record, BatchPlan& plan) {
    if (plan.keys.isEmpty() || !sameKeys(plan.keys, record.getAllKeys()))
        _makeBatchPlan(record, plan);
    if (!plan.direct) return _writeBatchRecord(record);

    const auto& values = record.getAllValues();
    const juce::String& filename = values[plan.filenameIndex];
    if (filename.isEmpty()) return SQLITE_DONE;
    const bool applied = plan.stateIndex >= 0 && values[plan.stateIndex] == "1";
    const int state = applied ? kStateApplied : kStateImported;

    int trackId = _getTrackId(filename);
    if (trackId == kTrackLookupFailed) return SQLITE_ERROR;  // never a second row for a file
    if (trackId <= 0) {
        trackId = _insertTrack(filename);
        if (trackId <= 0) return SQLITE_ERROR;
        return _insertPlannedTrackInfo(plan, trackId, record);
    }

    Statement statement;
    if (_bindIntInt(statement, plan.selectSql.c_str(), trackId, state) != SQLITE_OK)
        return SQLITE_ERROR;
    bool appliedRow = false;
    bool stateRow = false;
    int differing = -1;  // the first key whose value differs from the stored one
    for (;;) {
        const int rc = statement.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            utl::syslog(utl::kLogErr, "%s: unable to load track_info for track id %d", kBatchFn,
                        trackId);
            return rc;
        }
        const std::int64_t rowState = statement.columnInt64(0);
        if (rowState == kStateApplied) appliedRow = true;
        if (rowState != state || stateRow) continue;
        stateRow = true;
        int column = 0;  // the state is column 0
        for (const BatchPlan::Column& planned : plan.columns) {
            if (!planned.compared) continue;
            ++column;
            const juce::String& value = values[planned.keyIndex];
            // As the column would store it: integers by their leading number.
            const juce::String expected = planned.isInt ? kv::db::storedIntegerText(value) : value;
            if (statement.columnValue(column) != expected) {
                differing = planned.keyIndex;
                break;
            }
        }
    }
    // The undo record (state 0) is frozen once values were applied.
    if (!applied && appliedRow) return SQLITE_DONE;
    if (!stateRow) {
        // A track row made by another writer (an applied or matched track)
        // still gets its undo record.
        utl::syslog(utl::kLogDebug, "%s: track %s has no row of state %d. adding it", kBatchFn,
                    filename.toRawUTF8(), state);
        return _insertPlannedTrackInfo(plan, trackId, record);
    }
    if (differing < 0) return SQLITE_DONE;
    utl::syslog(utl::kLogDebug, "%s: track %s has different key %s. updating db", kBatchFn,
                filename.toRawUTF8(), plan.keys[differing].toRawUTF8());
    return _updateTrackInfo(trackId, record);
}
