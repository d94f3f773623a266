// SQLiteDB: the processing and pending bins of the clean-up page, the
// artists of the library and the file names of an album.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/db/database_lock.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;

namespace {

// Both bins share this insert; the bound state picks the bin, so a track is in a bin only as rows
// of that state.
const char* const kInsertProcessing =
    "insert into processing_tracks (trackId, state) values (?, ?)";

// Its text is also what _deleteBinRows logs, although that method deletes by rowid.
const char* const kRemoveProcessing = "delete from processing_tracks where trackId=? and state=?";

// Only these two states are accepted by removeProcessingTracks and getProcessingTracks; any other
// value is logged and rejected before the lock is taken.
bool isBinState(int state) {
    return state == SQLiteDB::kProcessingBin || state == SQLiteDB::kPendingBin;
}

}  // namespace

// Counts the rows of a track in one state, so duplicate rows still read as present. A failed bind
// or step reads as absent. In that case addProcessingTrack goes on to insert, and
// removeProcessingTrack returns SQLITE_OK without deleting.
bool SQLiteDB::_processingTrackExists(int trackId, int state) {
    static const char* const kSql =
        "select count(*) from processing_tracks where trackId=? and state=? ";
    // With no connection the row is reported as present. The public callers check the connection
    // before they get here.
    if (!connection_) return true;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindIntInt(statement, kSql, trackId, state) != SQLITE_OK) return false;
    if (statement.step() != SQLITE_ROW) {
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s",
                    "SQLiteDB::_processingTrackExists", kSql, _errorText());
        return false;
    }
    return statement.columnInt64(0) > 0;
}

// Returns the looked-up id unchanged and only logs, under the caller's function name, when it is
// zero or negative. Callers treat any id of zero or below as failure.
int SQLiteDB::_knownTrackId(const juce::String& filename, const char* fn) {
    const int trackId = _getTrackId(filename);
    if (trackId <= 0)
        utl::syslog(utl::kLogErr, "%s: track %s is not in the collection", fn,
                    filename.toRawUTF8());
    return trackId;
}

// Puts the file in the pending bin (kPendingBin). Calling it again for the same file returns
// SQLITE_OK and adds no second row. A new row also ends in SQLITE_OK, not SQLITE_DONE.
int SQLiteDB::addProcessingTrack(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::addProcessingTrack";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    const int trackId = _knownTrackId(filename, kFn);
    if (trackId <= 0) return SQLITE_ERROR;
    if (_processingTrackExists(trackId, kPendingBin)) return SQLITE_OK;
    Statement statement;
    if (_bindIntInt(statement, kInsertProcessing, trackId, kPendingBin) != SQLITE_OK)
        return SQLITE_ERROR;
    if (statement.step() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error executing sql: %s for track %d", kFn,
                    kInsertProcessing, trackId);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

// Puts every record's file in the processing bin inside one transaction. A record that fails is
// logged and skipped, and the rest are still written and committed. The result is SQLITE_ERROR if
// any record failed, else SQLITE_DONE.
int SQLiteDB::addProcessingTracks(const RecordList& records) {
    static const char* const kFn = "SQLiteDB::addProcessingTracks";
    if (!connection_) return SQLITE_ERROR;
    // An empty list returns before the lock and the transaction are taken.
    if (records.empty()) return SQLITE_DONE;
    DatabaseLockGuard hold(databaseLock());
    if (_beginTransaction() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin a transaction. %s", kFn, _errorText());
        return SQLITE_ERROR;
    }
    bool failed = false;
    // One insert statement for the batch, reset and rebound per record.
    Statement insert;
    for (const auto& record : records) {
        const juce::String filename = record["Filename"];
        const int trackId = _getTrackId(filename);
        if (trackId <= 0) {
            utl::syslog(utl::kLogErr, "%s: track %s is not in the database", kFn,
                        filename.toRawUTF8());
            failed = true;
            continue;
        }
        // A track already in the processing bin is skipped, and that does not count as a failure.
        if (_processingTrackExists(trackId, kProcessingBin)) continue;
        if (insert.isPrepared() && insert.reset() != SQLITE_OK) {
            utl::syslog(utl::kLogErr, "%s: error resetting statement", kFn);
            insert.finalize();  // and prepare a fresh one for this record
        }
        // On the first record, and after any finalize, _bindIntInt prepares the statement and
        // binds both values. Otherwise the prepared statement is reused and only its two
        // parameters are rebound.
        if (!insert.isPrepared()) {
            if (_bindIntInt(insert, kInsertProcessing, trackId, kProcessingBin) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding %d, %d to %s", kFn, trackId,
                            kProcessingBin, kInsertProcessing);
                failed = true;
                continue;
            }
        } else {
            if (insert.bindInt64(1, trackId) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding trackId: %d", kFn, trackId);
                failed = true;
                continue;
            }
            if (insert.bindInt64(2, kProcessingBin) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding state: %d", kFn, kProcessingBin);
                failed = true;
                continue;
            }
        }
        if (insert.step() != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: error executing sql: %s for track %d", kFn,
                        kInsertProcessing, trackId);
            failed = true;
            insert.finalize();  // its reset would repeat the error
        }
    }
    insert.finalize();
    // The transaction is ended even when some records failed, so the rows that were inserted stay.
    // A failed end returns SQLITE_ERROR whatever the records did.
    if (_endTransaction() != SQLITE_DONE) return SQLITE_ERROR;
    return failed ? SQLITE_ERROR : SQLITE_DONE;
}

// Removes the file from the processing bin only. When the file is not in the bin the result is
// SQLITE_OK. When rows are deleted it is the step code, SQLITE_DONE on success, and one delete
// removes every duplicate row of that track and state.
int SQLiteDB::removeProcessingTrack(const juce::String& filename) {
    static const char* const kFn = "SQLiteDB::removeProcessingTrack";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    const int trackId = _knownTrackId(filename, kFn);
    if (trackId <= 0) return SQLITE_ERROR;
    if (!_processingTrackExists(trackId, kProcessingBin)) return SQLITE_OK;
    Statement statement;
    if (_bindIntInt(statement, kRemoveProcessing, trackId, kProcessingBin) != SQLITE_OK)
        return SQLITE_ERROR;
    const int rc = statement.step();
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql: %s for track %d", kFn,
                    kRemoveProcessing, trackId);
    return rc;
}

// Appends every bin row to rows[state][trackId] in rowid order, so a track's vector lists its
// duplicate rows in the order they entered. For example, rows (5, 12, processing) and (7, 12,
// processing) give rows[kProcessingBin][12] = {5, 7}. The caller holds the database lock.
int SQLiteDB::_readBinRows(BinRows& rows, const char* fn) {
    static const char* const kRows =
        "select rowid, trackId, state from processing_tracks where state=? or state=? order by "
        "rowid";
    Statement statement;
    if (_bindIntInt(statement, kRows, kProcessingBin, kPendingBin) != SQLITE_OK)
        return SQLITE_ERROR;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW)
        rows[static_cast<int>(statement.columnInt64(2))][statement.columnInt64(1)].push_back(
            statement.columnInt64(0));
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", fn, kRows, _errorText());
    return rc;
}

// Deletes each rowid with its own statement and keeps going past a failure. It returns false if
// any delete failed, and true for an empty list.
bool SQLiteDB::_deleteBinRows(const std::vector<std::int64_t>& rowids, int trackId,
                              const char* fn) {
    static const char* const kDelete = "delete from processing_tracks where rowid=?";
    bool deleted = true;
    for (const std::int64_t rowid : rowids) {
        Statement statement;
        if (_bindInt(statement, kDelete, rowid) != SQLITE_OK || statement.step() != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: error executing sql: %s for track %d", fn,
                        kRemoveProcessing, trackId);
            deleted = false;
        }
    }
    return deleted;
}

// Works on the snapshot from _inBinTransaction. Erasing the entry means a file named twice finds
// nothing the second time and counts as removed.
int SQLiteDB::removeProcessingTracksByName(const juce::StringArray& filenames) {
    // Each file is logged as removeProcessingTrack logs it.
    static const char* const kFn = "SQLiteDB::removeProcessingTrack";
    return _inBinTransaction(filenames, kFn, [this](int trackId, BinRows& rows) {
        auto& processing = rows[kProcessingBin];
        const auto found = processing.find(trackId);
        if (found == processing.end()) return true;  // not in the bin
        const bool deleted = _deleteBinRows(found->second, trackId, kFn);
        processing.erase(found);
        return deleted;
    });
}

// Deletes the track's processing rows, if any, then adds a pending row unless the snapshot already
// shows one. A track that was in no bin is still added to pending.
int SQLiteDB::moveProcessingTracksToPending(const juce::StringArray& filenames) {
    static const char* const kFn = "SQLiteDB::moveProcessingTracksToPending";
    return _inBinTransaction(filenames, kFn, [this](int trackId, BinRows& rows) {
        bool moved = true;
        auto& processing = rows[kProcessingBin];
        const auto found = processing.find(trackId);
        if (found != processing.end()) {
            moved = _deleteBinRows(found->second, trackId, kFn);
            processing.erase(found);
        }
        auto& pending = rows[kPendingBin];
        if (pending.count(trackId) != 0) return moved;  // pending already
        // Default-constructs an empty entry that marks the track as pending. A later duplicate
        // filename then skips the insert, even if this insert fails.
        pending[trackId];
        Statement insert;
        if (_bindIntInt(insert, kInsertProcessing, trackId, kPendingBin) != SQLITE_OK ||
            insert.step() != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: error executing sql: %s for track %d", kFn,
                        kInsertProcessing, trackId);
            moved = false;
        }
        return moved;
    });
}

// Reads one snapshot of both bins under the lock, then begins a transaction and applies change to
// each file's track id. The snapshot is not read again, so change must keep rows in step with what
// it writes. An unknown file or a false from change marks the call failed, but the loop goes on
// and the transaction is still ended. An empty list returns SQLITE_DONE without reading.
int SQLiteDB::_inBinTransaction(const juce::StringArray& filenames, const char* fn,
                                const std::function<bool(int, BinRows&)>& change) {
    if (!connection_) return SQLITE_ERROR;
    if (filenames.isEmpty()) return SQLITE_DONE;
    DatabaseLockGuard hold(databaseLock());
    BinRows rows;
    const int rc = _readBinRows(rows, fn);
    if (rc != SQLITE_DONE) return rc;
    if (_beginTransaction() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin a transaction. %s", fn, _errorText());
        return SQLITE_ERROR;
    }
    bool failed = false;
    for (const auto& filename : filenames) {
        const int trackId = _knownTrackId(filename, fn);
        if (trackId <= 0 || !change(trackId, rows)) failed = true;
    }
    if (_endTransaction() != SQLITE_DONE) return SQLITE_ERROR;
    return failed ? SQLITE_ERROR : SQLITE_DONE;
}

// Empties a whole bin with one delete and returns the step code, SQLITE_DONE on success.
int SQLiteDB::removeProcessingTracks(int state) {
    static const char* const kFn = "SQLiteDB::removeProcessingTracks";
    static const char* const kSql = "delete from processing_tracks where state=?";
    if (!connection_) return SQLITE_ERROR;
    if (!isBinState(state)) {
        utl::syslog(utl::kLogErr, "%s: trying to remove tracks in invalid state: %d", kFn, state);
        return SQLITE_ERROR;
    }
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindInt(statement, kSql, state) != SQLITE_OK) return SQLITE_ERROR;
    const int rc = statement.step();
    if (rc != SQLITE_DONE) utl::syslog(utl::kLogErr, "%s: error executing sql: %s", kFn, kSql);
    return rc;
}

int SQLiteDB::getProcessingTracks(juce::StringArray& filenames, int state, int limit) {
    static const char* const kFn = "SQLiteDB::getProcessingTracks";
    // In the order the files entered the bin; a limit of -1 (any negative
    // limit) means none.
    static const char* const kSql =
        "select track.filename from track, processing_tracks where track.id = "
        "processing_tracks.trackId and processing_tracks.state = ? order by "
        "processing_tracks.rowid limit ?";
    if (!connection_) return SQLITE_ERROR;
    // The output list is cleared only once a connection exists. With no connection it is left as
    // it was.
    filenames.clear();
    if (!isBinState(state)) {
        utl::syslog(utl::kLogErr, "%s: trying to add a track with invalid state: %d", kFn, state);
        return SQLITE_ERROR;
    }
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindIntInt(statement, kSql, state, limit) != SQLITE_OK) return SQLITE_ERROR;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        // Rows whose joined file name is NULL are logged and left out, so fewer names than the
        // limit can come back.
        if (statement.columnIsNull(0)) {
            utl::syslog(utl::kLogErr, "%s: skipping a NULL result", kFn);
            continue;
        }
        filenames.add(statement.columnText(0));
    }
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
    return rc;
}

// Appends album artists, then track artists, to names without clearing it. Each name is kept once
// by its exact UTF-8 bytes, so names differing only in case both appear, in first-seen order.
int SQLiteDB::getAllArtists(juce::StringArray& names) {
    static const char* const kFn = "SQLiteDB::getAllArtists";
    static const char* const kQueries[] = {"select distinct(AlbumArtist) from track_info",
                                           "select distinct(TrackArtist) from track_info"};
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    std::set<std::string> seen;  // UTF-8 bytes, compared exactly
    int result = SQLITE_DONE;
    for (const char* sql : kQueries) {
        Statement statement;
        int rc = statement.prepare(*connection_, sql);
        if (rc != SQLITE_OK) {
            utl::syslog(utl::kLogErr, "%s: error preparing sql %s", kFn, sql);
            // A prepare failure returns at once, possibly after the album artists were already
            // added.
            return rc;
        }
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (statement.columnIsNull(0)) continue;
            if (seen.insert(statement.columnBytes(0)).second) names.add(statement.columnText(0));
        }
        if (rc != SQLITE_DONE) {
            // The track artists still come, but the list is not whole.
            utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, sql, _errorText());
            // Only the first failing code is kept as the result, and the next query still runs.
            if (result == SQLITE_DONE) result = rc;
        }
    }
    return result;
}

// Matches the album title and track artist exactly. It returns each file name once, sorted by
// UTF-8 bytes. After a step error the names read so far are still returned, along with that error
// code.
int SQLiteDB::getAlbumTrackFilenames(const juce::String& albumTitle,
                                     const juce::String& trackArtist,
                                     juce::StringArray& filenames) {
    static const char* const kFn = "SQLiteDB::getAlbumTrackFilenames";
    static const char* const kSql =
        "select track.Filename from track_info, track where track_info.AlbumTitle = ? and "
        "track_info.TrackArtist = ? and track_info.trackId = track.id";
    filenames.clear();
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    int rc = statement.prepare(*connection_, kSql);
    if (rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql %s", kFn, kSql);
        return rc;
    }
    if (statement.bindText(1, albumTitle) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding AlbumTitle (%s) in %s", kFn,
                    albumTitle.toRawUTF8(), kSql);
        return SQLITE_ERROR;
    }
    if (statement.bindText(2, trackArtist) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding TrackArtist (%s) in %s", kFn,
                    trackArtist.toRawUTF8(), kSql);
        return SQLITE_ERROR;
    }
    std::set<std::string> found;  // sorted by UTF-8 bytes, each once
    while ((rc = statement.step()) == SQLITE_ROW)
        if (!statement.columnIsNull(0)) found.insert(statement.columnBytes(0));
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
    for (const auto& name : found)
        filenames.add(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())));
    return rc;
}
