// SQLiteDB: the undo record of a write into a user's track, stored before
// the file is touched.
//
//   beginTrackWrite   one transaction, synced in full: undo values (state 0,
//                     kept as they are once the track has applied values),
//                     applied values (state 1; a field the write leaves
//                     alone keeps an earlier clean-up's value) and the mark
//                     in writing_tracks
//                     (beginTrackWrites: of several tracks, before any of
//                     their files is written)
//   (the player writes the file)
//   endTrackWrite     the mark goes (endTrackWrites: of several files)
//   cancelTrackWrite  the write was refused and taken back: state 1 and the
//                     mark as they were before (synced)
//
// A track that had applied values keeps them as its state-3 row while it is
// marked, so that a write a stopped program never began on the file can be
// taken back at the next start (settleTrackWrite) as a refused one is. The
// tracks of a group whose file writes have not begun are listed in
// unreached_tracks, and each track's place in the order the group's files
// are written, with the system's boot identity, in write_order (synced with
// the group). A track leaves the first list just before its file is written
// (reachTrackWrite: a commit without a sync, which a killed program keeps
// and a power cut, a restart of the machine, may take back); so a track
// listed may hold the write all the same when the machine restarted since
// its group was stored (unfinished_writes.h weighs the note against the
// boot and the tracks' values). A write the player refused is taken back
// synced.
//
// A mark left behind is a write that a stopped program never finished; its
// undo values are complete, and the track is offered to undo like any
// applied one once the next start has seen that its file holds the write.
#include "library/db/database_lock.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"
#include "utl/sys/boot_identity.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;

int SQLiteDB::_isTrackListed(const char* table, int trackId, bool& listed) {
    Statement statement;
    const juce::String sql = juce::String("select count(*) from ") + table + " where trackId=?";
    if (_bindInt(statement, sql.toRawUTF8(), trackId) != SQLITE_OK) return SQLITE_ERROR;
    const int rc = statement.step();
    if (rc != SQLITE_ROW) return rc;
    listed = statement.columnInt64(0) > 0;
    return SQLITE_DONE;
}

int SQLiteDB::_isFileListed(const char* table, const juce::String& filename, bool& listed) {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    const int trackId = _getTrackId(filename);
    if (trackId == kTrackLookupFailed) return SQLITE_ERROR;
    if (trackId <= 0) return SQLITE_NOTFOUND;
    return _isTrackListed(table, trackId, listed);
}

// Runs `body` in one write transaction; the transaction is rolled back when
// the body fails. Returns the first failing code (logged with its reason as
// "fn: unable to <what> <filename>"), or kDone once committed.
template <typename Body>
int SQLiteDB::_inWriteTransaction(const char* fn, const char* what, const juce::String& filename,
                                  Body body) {
    int rc = _beginTransaction();
    juce::String reason;
    if (rc == SQLITE_DONE) {
        rc = body();
        if (rc != SQLITE_DONE) {
            reason = _errorText();
            _rollbackTransaction();
        } else {
            rc = _endTransaction();  // rolls back by itself when the commit fails
            if (rc != SQLITE_DONE) reason = _errorText();
        }
    } else {
        reason = _errorText();
    }
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: unable to %s %s (%d). %s", fn, what, filename.toRawUTF8(),
                    rc, reason.toRawUTF8());
    return rc;
}

namespace {

// The fields of `values` that are empty take the earlier applied value.
void keepEarlierValues(SQLiteDB::Record& values, const SQLiteDB::Record& earlier) {
    const juce::StringArray& keys = values.getAllKeys();
    for (int i = 0; i < keys.size(); ++i) {
        const juce::String key = keys[i];
        if (values[key].isEmpty() && earlier[key].isNotEmpty()) values.set(key, earlier[key]);
    }
}

}  // namespace

int SQLiteDB::beginTrackWrite(const juce::String& filename, const Record& undoValues,
                              const Record& applied, AppliedBefore& before) {
    std::vector<AppliedBefore> befores;
    const int rc = beginTrackWrites({TrackWrite{filename, undoValues, applied}}, befores);
    before = befores.empty() ? AppliedBefore() : befores.front();
    return rc;
}

int SQLiteDB::beginTrackWrites(const std::vector<TrackWrite>& writes,
                               std::vector<AppliedBefore>& befores) {
    static const char* const kFn = "SQLiteDB::beginTrackWrite";
    befores.assign(writes.size(), AppliedBefore());
    if (writes.empty()) return SQLITE_DONE;
    // The log names the first file; the transaction is all of them.
    const juce::String& named = writes.front().filename;
    if (!connection_) {
        utl::syslog(utl::kLogErr, "%s: no database to keep the undo record of %s", kFn,
                    named.toRawUTF8());
        return SQLITE_CANTOPEN;
    }
    // Stored with the group: the next start trusts the group's notes only
    // when the machine has not restarted since.
    const juce::String boot(utl::bootIdentity());
    DatabaseLockGuard hold(databaseLock());
    _syncFully(true);
    const int rc = _inWriteTransaction(kFn, "store the undo record of", named, [&] {
        // A number no group still listed has.
        std::int64_t group = 0;
        {
            Statement highest;
            if (_prepareFor(highest, "select coalesce(max(groupId), 0) + 1 from write_order",
                            kFn) != SQLITE_OK)
                return _failureCode();
            const int step = highest.step();
            if (step != SQLITE_ROW) return step;
            group = highest.columnInt64(0);
        }
        for (size_t i = 0; i < writes.size(); ++i) {
            const TrackWrite& write = writes[i];
            AppliedBefore& before = befores[i];
            const int trackId = _findOrInsertTrack(write.filename);
            if (trackId <= 0) return _failureCode();
            int rc = getTrackInfo(before.values, trackId, kStateApplied);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
            before.existed = rc == SQLITE_ROW;
            if ((rc = _isTrackListed("writing_tracks", trackId, before.unfinished)) != SQLITE_DONE)
                return rc;
            // A track cleaned before keeps the undo record of its first
            // clean-up, and its applied values until its file holds the new
            // ones (a mark already there keeps the values from before the
            // unfinished write).
            if (before.existed && !before.unfinished) {
                Record kept(before.values);
                kept.remove("id");
                kept.set("state", juce::String(kStateAppliedBefore));
                if ((rc = writeTrackInfo(trackId, kept)) != SQLITE_DONE) return rc;
            }
            if (!before.existed) {
                Record undo(write.undoValues);
                undo.remove("Filename");
                undo.set("state", juce::String(kStateImported));
                if ((rc = writeTrackInfo(trackId, undo)) != SQLITE_DONE) return rc;
            }
            Record values(write.applied);
            values.remove("Filename");
            values.set("state", juce::String(kStateApplied));
            // A field this write leaves alone keeps what an earlier
            // clean-up wrote into it: the track still holds that value,
            // and an undo must take it back as well.
            if (before.existed) keepEarlierValues(values, before.values);
            if ((rc = writeTrackInfo(trackId, values)) != SQLITE_DONE) return rc;
            // Marked as being written, and, unless it was marked already
            // (a write that may have reached its file), as not reached yet,
            // at its place in the group's order.
            if ((rc = _insertTrackId("writing_tracks", trackId)) != SQLITE_DONE) return rc;
            if (!before.unfinished &&
                ((rc = _insertTrackId("unreached_tracks", trackId)) != SQLITE_DONE ||
                 (rc = _placeTrackWrite(trackId, group, static_cast<int>(i), boot)) != SQLITE_DONE))
                return rc;
        }
        return SQLITE_DONE;
    });
    _syncFully(false);
    if (rc != SQLITE_DONE) befores.assign(writes.size(), AppliedBefore());
    return rc;
}

int SQLiteDB::reachTrackWrite(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::reachTrackWrite";
    static const char* const kSql =
        "delete from unreached_tracks where trackId = (select id from track where Filename = ?)";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_prepareFor(statement, kSql, kFn) != SQLITE_OK) return _failureCode();
    int rc = statement.bindText(1, filename);
    if (rc == SQLITE_OK) rc = statement.step();
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: unable to note that the write of %s began (%d). %s", kFn,
                    filename.toRawUTF8(), rc, _errorText());
    return rc;
}

int SQLiteDB::getTrackWriteReached(const juce::String& filename, bool& reached) {
    bool unreached = false;  // when in doubt, the write may have reached the file
    const int rc = _isFileListed("unreached_tracks", filename, unreached);
    reached = rc != SQLITE_DONE || !unreached;
    return rc;
}

int SQLiteDB::getTrackWritePlace(const juce::String& filename, TrackWritePlace& place) {
    static const char* const kSql =
        "select groupId, position from write_order where trackId = (select id from track where "
        "Filename = ?)";
    place = TrackWritePlace();
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_prepareFor(statement, kSql, "SQLiteDB::getTrackWritePlace") != SQLITE_OK)
        return _failureCode();
    int rc = statement.bindText(1, filename);
    if (rc == SQLITE_OK) rc = statement.step();
    if (rc == SQLITE_ROW) {
        place.group = statement.columnInt64(0);
        place.position = statement.columnInt64(1);
        return SQLITE_DONE;
    }
    return rc;
}

int SQLiteDB::getTrackWriteBoot(const juce::String& filename, juce::String& bootId) {
    static const char* const kSql =
        "select coalesce(bootId, '') from write_order where trackId = (select id from track "
        "where Filename = ?)";
    bootId.clear();
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_prepareFor(statement, kSql, "SQLiteDB::getTrackWriteBoot") != SQLITE_OK)
        return _failureCode();
    int rc = statement.bindText(1, filename);
    if (rc == SQLITE_OK) rc = statement.step();
    if (rc == SQLITE_ROW) {
        bootId = statement.columnText(0);
        return SQLITE_DONE;
    }
    return rc;
}

int SQLiteDB::makeCommitsDurable() {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    // A checkpoint syncs the log before it copies it into the file (a file
    // without a log syncs every commit anyway).
    const int rc = _execStatement("PRAGMA wal_checkpoint(PASSIVE)");
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

int SQLiteDB::endTrackWrite(const juce::String& filename) {
    return endTrackWrites(juce::StringArray(filename));
}

int SQLiteDB::endTrackWrites(const juce::StringArray& filenames) {
    static const char* const kFn = "SQLiteDB::endTrackWrites";
    // The mark, and the applied values kept from before the write.
    static const char* const kSql[] = {
        "delete from writing_tracks where trackId = (select id from track where Filename = ?)",
        "delete from unreached_tracks where trackId = (select id from track where Filename = ?)",
        "delete from write_order where trackId = (select id from track where Filename = ?)",
        "delete from track_info where state = 3 and trackId = (select id from track where "
        "Filename = ?)"};
    if (filenames.isEmpty()) return SQLITE_DONE;
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    return _inWriteTransaction(kFn, "clear the writing mark of", filenames[0], [&] {
        for (const juce::String& filename : filenames) {
            for (const char* sql : kSql) {
                Statement statement;
                if (_prepareFor(statement, sql, kFn) != SQLITE_OK) return _failureCode();
                int rc = statement.bindText(1, filename);
                if (rc == SQLITE_OK) rc = statement.step();
                if (rc != SQLITE_DONE) return rc;
            }
        }
        return SQLITE_DONE;
    });
}

int SQLiteDB::cancelTrackWrite(const juce::String& filename, const AppliedBefore& before) {
    static const char* const kFn = "SQLiteDB::cancelTrackWrite";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    // Synced: after a power cut the track reads as the refusal left it, as
    // after a kill.
    _syncFully(true);
    const int rc = _inWriteTransaction(kFn, "take back the undo record of", filename, [&] {
        const int trackId = _getTrackId(filename);
        if (trackId <= 0) return _failureCode();
        int rc;
        if (before.existed) {
            Record values(before.values);
            values.set("state", juce::String(kStateApplied));
            if ((rc = _updateTrackInfo(trackId, values)) != SQLITE_DONE) return rc;
        } else {
            Statement remove;
            if (_bindIntInt(remove, "delete from track_info where trackId=? and state=?", trackId,
                            kStateApplied) != SQLITE_OK)
                return _failureCode();
            if ((rc = remove.step()) != SQLITE_DONE) return rc;
        }
        if (before.unfinished) return SQLITE_DONE;
        return _clearTrackWriteMark(trackId);
    });
    _syncFully(false);
    return rc;
}

int SQLiteDB::_placeTrackWrite(int trackId, std::int64_t group, int position,
                               const juce::String& bootId) {
    Statement insert;
    if (_prepareFor(insert,
                    "insert or replace into write_order (trackId, groupId, position, bootId) "
                    "values (?, ?, ?, ?)",
                    "SQLiteDB::_placeTrackWrite") != SQLITE_OK)
        return _failureCode();
    int rc = insert.bindInt64(1, trackId);
    if (rc == SQLITE_OK) rc = insert.bindInt64(2, group);
    if (rc == SQLITE_OK) rc = insert.bindInt64(3, position);
    if (rc == SQLITE_OK) rc = bootId.isEmpty() ? insert.bindNull(4) : insert.bindText(4, bootId);
    return rc == SQLITE_OK ? insert.step() : rc;
}

int SQLiteDB::_insertTrackId(const char* table, int trackId) {
    Statement insert;
    const juce::String sql =
        juce::String("insert or ignore into ") + table + " (trackId) values (?)";
    if (_bindInt(insert, sql.toRawUTF8(), trackId) != SQLITE_OK) return _failureCode();
    return insert.step();
}

int SQLiteDB::_clearTrackWriteMark(int trackId) {
    for (const char* sql :
         {"delete from track_info where trackId=? and state=3",
          "delete from unreached_tracks where trackId=?", "delete from write_order where trackId=?",
          "delete from writing_tracks where trackId=?"}) {
        Statement statement;
        if (_bindInt(statement, sql, trackId) != SQLITE_OK) return _failureCode();
        const int rc = statement.step();
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_DONE;
}

int SQLiteDB::settleTrackWrite(const juce::String& filename, bool reached) {
    static const char* const kFn = "SQLiteDB::settleTrackWrite";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    return _inWriteTransaction(kFn, "settle the unfinished write of", filename, [&] {
        const int trackId = _getTrackId(filename);
        if (trackId <= 0) return _failureCode();
        if (!reached) {
            Record earlier;
            int rc = getTrackInfo(earlier, trackId, kStateAppliedBefore);
            if (rc == SQLITE_ROW) {
                earlier.set("state", juce::String(kStateApplied));
                if ((rc = _updateTrackInfo(trackId, earlier)) != SQLITE_DONE) return rc;
            } else if (rc == SQLITE_DONE) {
                Statement remove;
                if (_bindIntInt(remove, "delete from track_info where trackId=? and state=?",
                                trackId, kStateApplied) != SQLITE_OK)
                    return _failureCode();
                if ((rc = remove.step()) != SQLITE_DONE) return rc;
            } else {
                return rc;
            }
        }
        return _clearTrackWriteMark(trackId);
    });
}

int SQLiteDB::storeCommentMark(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::storeCommentMark";
    if (!connection_) {
        utl::syslog(utl::kLogErr, "%s: no database to keep the comment mark of %s", kFn,
                    filename.toRawUTF8());
        return SQLITE_CANTOPEN;
    }
    DatabaseLockGuard hold(databaseLock());
    // Marked before: nothing to store (and no sync for it).
    if (getCommentMark(filename) == SQLITE_ROW) return SQLITE_DONE;
    _syncFully(true);
    const int rc = _inWriteTransaction(kFn, "store the comment mark of", filename, [&] {
        const int trackId = _findOrInsertTrack(filename);
        if (trackId <= 0) return _failureCode();
        return _insertTrackId("marked_tracks", trackId);
    });
    _syncFully(false);
    return rc;
}

int SQLiteDB::forgetCommentMark(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::forgetCommentMark";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    return _inWriteTransaction(kFn, "take back the comment mark of", filename, [&] {
        Statement statement;
        if (_prepareFor(statement,
                        "delete from marked_tracks where trackId = (select id from track where "
                        "Filename = ?)",
                        kFn) != SQLITE_OK)
            return _failureCode();
        int rc = statement.bindText(1, filename);
        if (rc == SQLITE_OK) rc = statement.step();
        return rc;
    });
}

int SQLiteDB::getCommentMark(const juce::String& filename) {
    bool marked = false;
    const int rc = _isFileListed("marked_tracks", filename, marked);
    if (rc != SQLITE_DONE) return rc;
    return marked ? SQLITE_ROW : SQLITE_DONE;
}

int SQLiteDB::getUnfinishedTrackWrites(juce::StringArray& filenames) {
    static const char* const kFn = "SQLiteDB::getUnfinishedTrackWrites";
    static const char* const kSql =
        "select track.Filename from writing_tracks, track where track.id = writing_tracks.trackId "
        "order by writing_tracks.trackId";
    filenames.clear();
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_prepareFor(statement, kSql, kFn) != SQLITE_OK) return SQLITE_ERROR;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) filenames.add(statement.columnText(0));
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
    return rc;
}
