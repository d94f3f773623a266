// SQLiteDB: matched albums, stored so that a later start can show them
// again.
//
// A stored album is one album row (found by its text matchId), one
// album_tracks row per track in track order, a track row per track (the
// user's file, or a generated "_genfn\..." row for a track without one), a
// track_info row of state 2 per track and one album_matches row.
#include <algorithm>
#include <map>

#include "library/db/database_lock.h"
#include "library/db/record_values.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;

namespace {

// Linear search, so each call costs the length of the vector; the vectors checked here are one
// album's track or row ids, and the search keeps them free of duplicates.
bool contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The album record's values that name an album column (without regard to
// case) and are not empty; never "id", which belongs to the row.
SQLiteDB::Record SQLiteDB::_albumValues(const Record& album) {
    Record values;
    const auto& keys = album.getAllKeys();
    const auto& texts = album.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i].equalsIgnoreCase("id") || texts[i].isEmpty()) continue;
        // An empty column name from _columnForKey counts as no album column, and that key is
        // dropped.
        const juce::String column = _columnForKey("album", keys[i]);
        if (column.isNotEmpty()) values.set(column, texts[i]);
    }
    return values;
}

// The track record's values that name a track_info column and are not
// empty, "Genre_2" (also when empty) and state 2. The row's own keys ("id",
// "trackId", "state" of a record read back) are not copied.
SQLiteDB::Record SQLiteDB::_matchedTrackValues(const Record& track) {
    Record values;
    const auto& keys = track.getAllKeys();
    const auto& texts = track.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        const juce::String& key = keys[i];
        if (texts[i].isEmpty() || key.equalsIgnoreCase("id") || key.equalsIgnoreCase("trackId") ||
            key.equalsIgnoreCase("state") || key.equalsIgnoreCase("Genre") ||
            key.equalsIgnoreCase("Genre_2"))
            continue;
        const juce::String column = _columnForKey("track_info", key);
        if (column.isNotEmpty()) values.set(column, texts[i]);
    }
    // Genre_2 wins whenever the key exists, even when empty; otherwise Genre is used. A record
    // with Genre "Rock" and no Genre_2 stores Genre_2 = "Rock". getAlbumInfo renames Genre to
    // Genre_2, so a record read back and stored again keeps its value.
    values.set("Genre_2", track.containsKey("Genre_2") ? track["Genre_2"] : track["Genre"]);
    values.set("state", juce::String(kStateMatched));
    return values;
}

// Steps in order: the album row by matchId, a track row and state-2 row per track, a fresh
// album_tracks list, removal of rows the album no longer lists, then the album_matches mark. All
// of it runs inside one transaction.
int SQLiteDB::writeAlbumInfo(const MatchedAlbumRecord& album) {
    static const char* const kFn = "SQLiteDB::writeAlbumInfo";
    // With no connection it returns before taking the lock or opening a transaction.
    if (!connection_) return SQLITE_ERROR;
    const juce::String matchId = album.album["matchId"];
    // The album row is found and updated by matchId, so without one a store could not find the
    // same album again.
    if (matchId.isEmpty()) {
        utl::syslog(utl::kLogErr, "%s: cannot save album info without a match id", kFn);
        return SQLITE_ERROR;
    }
    // One transaction under the lock for the whole album: other threads
    // never see it half stored.
    DatabaseLockGuard hold(databaseLock());
    int rc = _beginTransaction();
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin a transaction. %s", kFn, _errorText());
        return rc;
    }
    int albumId = -1;
    rc = _writeAlbumInfo(album.album, albumId);
    if (rc != SQLITE_DONE) {
        // The transaction is closed before returning, so a failed album row does not leave it
        // open.
        _endTransaction();
        return rc;
    }

    // The album's own state-2 rows from its last store, by track: storing
    // it again updates them, and never the rows of another album that
    // lists the same file.
    std::vector<int> previousTrackIds;
    std::vector<int> previousInfoIds;
    // The result is not checked; both vectors are cleared first, so a failed read leaves only the
    // rows read before the error, and tracks missing from it get new rows.
    _getAlbumTrackInfoIds(albumId, previousTrackIds, previousInfoIds);
    std::map<int, int> ownRows;
    // Maps each track to the state-2 row this album used for it. Ids of 0 or less mean the entry
    // had no row of its own. emplace keeps the first row when a track appears twice.
    for (size_t i = 0; i < previousTrackIds.size(); ++i)
        if (previousInfoIds[i] > 0) ownRows.emplace(previousTrackIds[i], previousInfoIds[i]);
    std::vector<int> trackIds;
    std::vector<int> infoIds;
    bool trackFailed = false;
    for (size_t i = 0; i < album.tracks.size(); ++i) {
        const Record& track = album.tracks[i];
        juce::String filename = track["Filename"];
        // A track without a file still needs its own track row. The generated name uses the
        // 1-based position, so the third track (i = 2) passes 3.
        if (filename.isEmpty())
            filename =
                kv::db::makeGeneratedFilename(matchId, track["DiskNumber"], static_cast<int>(i) + 1,
                                              track["TrackNumber"], track["TrackTitle"]);
        // A result of 0 or less means no track row could be found or made.
        const int trackId = _findOrInsertTrack(filename);
        if (trackId <= 0) {
            utl::syslog(utl::kLogErr, "%s: unable to store track %s of album %s", kFn,
                        filename.toRawUTF8(), matchId.toRawUTF8());
            trackFailed = true;
            // The track is left out of trackIds. If an earlier store listed it, the cleanup below
            // treats it as no longer listed and deletes its rows.
            continue;
        }
        // 0 asks _writeMatchedRow for a new row; a known id asks it to update that row.
        int infoId = ownRows.count(trackId) != 0 ? ownRows[trackId] : 0;
        if (_writeMatchedRow(trackId, _matchedTrackValues(track), infoId) != SQLITE_DONE) {
            // The track keeps its place in the album; reading the album
            // leaves it out until its values are stored.
            utl::syslog(utl::kLogErr, "%s: unable to store the values of track %s of album %s", kFn,
                        filename.toRawUTF8(), matchId.toRawUTF8());
            trackFailed = true;
        }
        // A file listed at positions 2 and 5 gets the same row both times, so that row ends up
        // holding the values written for position 5.
        ownRows[trackId] = infoId;  // a file listed twice keeps one row
        trackIds.push_back(trackId);
        infoIds.push_back(infoId);
    }

    const int tracksRc = _writeAlbumTracks(albumId, trackIds, infoIds);
    if (tracksRc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error saving to album_tracks table.", kFn);

    // The album's rows of tracks it no longer lists go; so do generated
    // track rows that no stored album lists any more.
    std::vector<int> droppedRows;
    // Rows from the previous store that no current entry uses are deleted, each id once.
    for (int id : previousInfoIds)
        if (id > 0 && !contains(infoIds, id) && !contains(droppedRows, id)) droppedRows.push_back(id);
    _deleteInfoRows(droppedRows);
    std::vector<int> dropped;
    for (int id : previousTrackIds)
        if (!contains(trackIds, id) && !contains(dropped, id)) dropped.push_back(id);
    // Of the tracks no longer listed, only generated rows that no other album lists are deleted;
    // the user's files keep their track rows.
    const std::vector<int> unlisted = _generatedTracksNoOtherAlbumLists(dropped, albumId);
    if (!unlisted.empty()) _deleteTracks(unlisted);

    // Runs even after track failures, so a partly stored album is still marked as matched.
    const int matchRc = _writeAlbumMatch(albumId);
    if (matchRc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error saving album %d to album_matches. %s", kFn, albumId,
                    _errorText());
    // The return gives priority, in order, to the transaction end, the album_matches mark,
    // album_tracks, then any single track failure. The cleanup deletes above do not affect it.
    rc = _endTransaction();
    if (rc != SQLITE_DONE) return rc;
    if (matchRc != SQLITE_DONE) return matchRc;
    if (tracksRc != SQLITE_DONE && tracksRc != SQLITE_OK) return tracksRc;
    return trackFailed ? SQLITE_ERROR : SQLITE_DONE;
}

int SQLiteDB::_writeAlbumInfo(const Record& album, int& albumId) {
    const int rc = _saveAlbumRow(_albumValues(album), albumId);
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error saving album. %s", "SQLiteDB::_writeAlbumInfo",
                    _errorText());
    return rc;
}

// Updates only when the row still exists, belongs to this track and has state 2. If row 7 now
// belongs to another track, the count is 0 and a new row is inserted. infoId then takes the new
// row's id, or 0 if the insert failed.
int SQLiteDB::_writeMatchedRow(int trackId, const Record& values, int& infoId) {
    DatabaseLockGuard hold(databaseLock());
    if (infoId > 0 && _rowCount("select count(*) from track_info where id=? and trackId=? and "
                                "state=2",
                                infoId, trackId) > 0)
        return _updateInfoRow(infoId, values);
    if (!_trackIdExists(trackId)) {
        utl::syslog(utl::kLogErr, "%s: passed an invalid trackId: %d", "SQLiteDB::_writeMatchedRow",
                    trackId);
        return SQLITE_ERROR;
    }
    const int rc = _insertTrackInfo(trackId, values);
    // The rowid is read while the lock is still held, right after this insert.
    infoId = rc == SQLITE_DONE ? static_cast<int>(sqlite3_last_insert_rowid(connection_->get())) : 0;
    return rc;
}

// albumId stays -1 until a row is found or inserted. If several rows share the matchId, only the
// first one found is updated.
int SQLiteDB::_saveAlbumRow(const Record& values, int& albumId) {
    albumId = -1;
    DatabaseLockGuard hold(databaseLock());
    std::vector<int> ids;
    int rc = _getAlbumIdsByMatchId(values["matchId"], ids);
    if (rc != SQLITE_DONE) return rc;
    if (!ids.empty()) {
        albumId = ids.front();
        return _updateAlbum(albumId, values);
    }
    rc = _insertRow("album", values);
    if (rc != SQLITE_DONE) return rc;
    albumId = static_cast<int>(sqlite3_last_insert_rowid(connection_->get()));
    return SQLITE_DONE;
}

// Only album columns are written, and never "id". If a column appears twice, its first value is
// used.
int SQLiteDB::_updateAlbum(int albumId, const Record& values) {
    static const char* const kFn = "SQLiteDB::_updateAlbum";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    juce::StringArray columns;
    juce::StringArray texts;
    for (int i = 0; i < values.size(); ++i) {
        const juce::String column = _columnForKey("album", values.getAllKeys()[i]);
        if (column.isEmpty() || column == "id" || columns.contains(column)) continue;
        columns.add(column);
        texts.add(values.getAllValues()[i]);
    }
    // A record that maps to no column has nothing to update and counts as done.
    if (columns.isEmpty()) return SQLITE_DONE;
    juce::String sql;
    const int rc = _updateRow("album", columns, texts, {{"id", "albumId", albumId}}, kFn, sql);
    if (rc != SQLITE_DONE && sql.isNotEmpty())
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, sql.toRawUTF8(),
                    _errorText());
    return rc;
}

// Collects the first column of each result row. It returns SQLITE_DONE after reading every row,
// even when there are none.
int SQLiteDB::_getAlbumIdsByMatchId(const juce::String& matchId, std::vector<int>& ids) {
    ids.clear();
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (_bindText(statement, matchId) != SQLITE_OK) return SQLITE_ERROR;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW)
        ids.push_back(static_cast<int>(statement.columnInt64(0)));
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error reading album ids. %s",
                    "SQLiteDB::_getAlbumIdsByMatchId", _errorText());
    return rc;
}

// The two vectors run in parallel, one entry per album_tracks row. Rowid order is the order
// _writeAlbumTracks inserted them, which is the album's track order.
int SQLiteDB::_getAlbumTrackInfoIds(int albumId, std::vector<int>& trackIds,
                                    std::vector<int>& infoIds) {
    trackIds.clear();
    infoIds.clear();
    DatabaseLockGuard hold(databaseLock());
    // A file that could not take the column (opened read-only) reads as
    // before, by track.
    const char* sql = _tableColumns("album_tracks").contains("infoId", true)
                          ? "select trackId, infoId from album_tracks where albumId=? order by rowid"
                          : "select trackId, 0 from album_tracks where albumId=? order by rowid";
    Statement statement;
    if (_bindInt(statement, sql, albumId) != SQLITE_OK) return SQLITE_ERROR;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        trackIds.push_back(static_cast<int>(statement.columnInt64(0)));
        infoIds.push_back(static_cast<int>(statement.columnInt64(1)));
    }
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error reading the tracks of album %d. %s",
                    "SQLiteDB::_getAlbumTrackInfoIds", albumId, _errorText());
    return rc;
}

// Deletes the album's list and inserts one row per entry, in order, so rowid order keeps the track
// order. It stops at the first failure; rows inserted before it stay inside the caller's
// transaction.
int SQLiteDB::_writeAlbumTracks(int albumId, const std::vector<int>& trackIds,
                                const std::vector<int>& infoIds) {
    static const char* const kFn = "SQLiteDB::_writeAlbumTracks";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    {
        Statement clear;
        if (_bindInt(clear, "delete from album_tracks where albumId=?", albumId) != SQLITE_OK)
            return SQLITE_ERROR;
        const int rc = clear.step();
        if (rc != SQLITE_DONE) return rc;
    }
    // An empty list returns SQLITE_OK rather than SQLITE_DONE, and writeAlbumInfo treats both as
    // success.
    if (trackIds.empty()) return SQLITE_OK;
    // _bindIntInt fills parameters 1 and 2 for the first row only. Later rows rebind them after
    // each reset.
    Statement insert;
    if (_bindIntInt(insert, "insert into album_tracks (albumId, trackId, infoId) values (?, ?, ?)",
                    albumId, trackIds.front()) != SQLITE_OK)
        return SQLITE_ERROR;
    int rc = SQLITE_DONE;
    for (size_t i = 0; i < trackIds.size(); ++i) {
        if (i > 0) {
            if ((rc = insert.reset()) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error resetting statement", kFn);
                break;
            }
            if ((rc = insert.bindInt64(1, albumId)) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding albumId", kFn);
                break;
            }
            if ((rc = insert.bindInt64(2, trackIds[i])) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding trackId", kFn);
                break;
            }
        }
        // An infoId of 0 or less is stored as NULL, meaning the entry has no row of its own.
        rc = infoIds[i] > 0 ? insert.bindInt64(3, infoIds[i]) : insert.bindNull(3);
        if (rc != SQLITE_OK) {
            utl::syslog(utl::kLogErr, "%s: error binding infoId", kFn);
            break;
        }
        rc = insert.step();
        if (rc != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: error trying to insert into album_tracks: %d, %d", kFn,
                        albumId, trackIds[i]);
            break;
        }
    }
    return rc;
}

// Marks the album once: if an album_matches row already exists, nothing is inserted and the result
// is SQLITE_DONE.
int SQLiteDB::_writeAlbumMatch(int albumId) {
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    {
        Statement select;
        if (_bindInt(select, "select albumId from album_matches where albumId=?", albumId) !=
            SQLITE_OK)
            return SQLITE_ERROR;
        const int rc = select.step();
        if (rc == SQLITE_ROW) return SQLITE_DONE;  // already marked
        if (rc != SQLITE_DONE) return rc;
    }
    Statement insert;
    if (_bindInt(insert, "insert into album_matches (albumId) values (?)", albumId) != SQLITE_OK)
        return SQLITE_ERROR;
    return insert.step();
}

// Fills the album record from its row, then reads one track record per album_tracks entry, in
// stored order. Tracks are appended to whatever album.tracks already holds.
int SQLiteDB::getAlbumInfo(int albumId, MatchedAlbumRecord& album) {
    static const char* const kFn = "SQLiteDB::getAlbumInfo";
    // The entry's own state-2 row; an entry without one (a file that could
    // not be converted) takes the file's first.
    static const char* const kTrackSql =
        "SELECT track.Filename, track_info.* from track, track_info where track.id=?1 and "
        "track.id=track_info.trackId and track_info.state=2 and (?2 = 0 or track_info.id = ?2) "
        "order by track_info.id limit 1";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());

    juce::StringArray columns;
    std::vector<juce::StringArray> rows;
    int rc = selectRows("album", "id", albumId, columns, rows);
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to load matched album %d. aborting", kFn, albumId);
        return rc;
    }
    // If the album is missing, the result is SQLITE_DONE and the record is left untouched, so
    // callers must check what came back.
    if (rows.empty()) {
        utl::syslog(utl::kLogDebug, "%s: albumId %d not found.", kFn, albumId);
        return SQLITE_DONE;
    }
    if (rows.size() > 1) {
        utl::syslog(utl::kLogDebug, "%s: warning: found more than one result for albumId %d.", kFn,
                    albumId);
        return SQLITE_DONE;
    }
    album.album.clear();
    for (int c = 0; c < columns.size(); ++c) album.album.set(columns[c], rows.front()[c]);

    std::vector<int> trackIds;
    std::vector<int> infoIds;
    if (_getAlbumTrackInfoIds(albumId, trackIds, infoIds) != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: unable to get all the matched track ids for album %d", kFn,
                    albumId);
    // An album row with no listed tracks counts as an error, even though the album fields were
    // filled.
    if (trackIds.empty()) {
        utl::syslog(utl::kLogErr, "%s: found no track in matched album %d.", kFn, albumId);
        return SQLITE_ERROR;
    }

    Statement statement;
    if (_bindIntInt(statement, kTrackSql, trackIds.front(), infoIds.front()) != SQLITE_OK)
        return SQLITE_ERROR;
    juce::StringArray trackColumns;
    rc = SQLITE_DONE;
    for (size_t i = 0; i < trackIds.size(); ++i) {
        if (i > 0) {
            if ((rc = statement.reset()) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error resetting statement", kFn);
                break;
            }
            if ((rc = statement.bindInt64(1, trackIds[i])) != SQLITE_OK ||
                (rc = statement.bindInt64(2, infoIds[i])) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding trackId %d", kFn, trackIds[i]);
                break;
            }
        }
        rc = statement.step();
        if (rc == SQLITE_DONE) {
            // A track whose values are gone is left out; the others still
            // come back.
            utl::syslog(utl::kLogDebug, "%s: no matched values for track %d of album %d", kFn,
                        trackIds[i], albumId);
            continue;
        }
        if (rc != SQLITE_ROW) {
            utl::syslog(utl::kLogErr, "%s: sqlite3_step() error on trackId %d", kFn, trackIds[i]);
            break;
        }
        // Column names are read once from the first row; every later row comes from the same
        // statement and has the same columns.
        if (trackColumns.isEmpty()) _getColumnNames(statement, trackColumns);
        Record track;
        for (int c = 0; c < trackColumns.size(); ++c) {
            const juce::String value = statement.columnValue(c);
            // Dropping a generated name leaves the track without a Filename. Storing the record
            // again makes a new generated name from matchId, disk, position, number and title.
            if (trackColumns[c] == "Filename" && kv::db::isGeneratedFilename(value))
                continue;  // generated names are never handed out
            track.set(trackColumns[c] == "Genre" ? juce::String("Genre_2") : trackColumns[c],
                      value);
        }
        album.tracks.push_back(std::move(track));
        // Turns SQLITE_ROW into SQLITE_DONE, so a full read returns DONE.
        rc = SQLITE_DONE;
    }
    return rc;
}

// Albums come back in the order they were first marked, because of rowid order.
int SQLiteDB::getMatchedAlbumIds(std::vector<int>& albumIds) {
    static const char* const kFn = "SQLiteDB::getMatchedAlbumIds";
    static const char* const kSql = "select albumId from album_matches order by rowid";
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    if (statement.prepare(*connection_, kSql) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error preparing sql %s", kFn, kSql);
        return SQLITE_ERROR;
    }
    albumIds.clear();
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW)
        albumIds.push_back(static_cast<int>(statement.columnInt64(0)));
    if (rc != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, kSql, _errorText());
    return rc;
}

// Removes every album row with this matchId. If none exist it returns SQLITE_DONE without opening
// a transaction.
int SQLiteDB::removeMatchedAlbum(const juce::String& matchId) {
    static const char* const kFn = "SQLiteDB::removeMatchedAlbum";
    static const char* const kDeletes[] = {"delete from album_matches where albumId=?",
                                           "delete from album_tracks where albumId=?",
                                           "delete from album where id=?"};
    if (!connection_) return SQLITE_ERROR;
    DatabaseLockGuard hold(databaseLock());
    std::vector<int> albumIds;
    int rc = _getAlbumIdsByMatchId(matchId, albumIds);
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error finding album by matchId: %s", kFn,
                    matchId.toRawUTF8());
        return rc;
    }
    if (albumIds.empty()) return SQLITE_DONE;
    rc = _beginTransaction();
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin a transaction. %s", kFn, _errorText());
        return rc;
    }
    int result = SQLITE_DONE;
    for (int albumId : albumIds) {
        // Runs before album_tracks is deleted, because it reads that list to find the rows to
        // remove. result keeps only the last album's outcome.
        result = _deleteAlbumTracksTrackInfo(albumId);
        for (const char* sql : kDeletes) {
            Statement statement;
            // A failed bind or step is logged and the other deletes still run.
            if (_bindInt(statement, sql, albumId) != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding albumId %d to %s", kFn, albumId, sql);
                continue;
            }
            if (statement.step() != SQLITE_DONE)
                utl::syslog(utl::kLogErr, "%s: error executing sql '%s'. %s", kFn, sql,
                            _errorText());
        }
    }
    rc = _endTransaction();
    if (rc != SQLITE_DONE) return rc;
    // An album without tracks has nothing to delete there: that is done too.
    return result == SQLITE_OK ? SQLITE_DONE : result;
}

// Only state-2 rows with these ids are deleted, so the user's rows of states 0 and 1 stay.
int SQLiteDB::_deleteAlbumTracksTrackInfo(int albumId) {
    std::vector<int> trackIds;
    std::vector<int> infoIds;
    const int rc = _getAlbumTrackInfoIds(albumId, trackIds, infoIds);
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogDebug, "%s: unable to find matched album tracks",
                    "SQLiteDB::_deleteAlbumTracksTrackInfo");
        return rc;
    }
    // The album's own matched values go; a user's file on another stored
    // album keeps that album's. Generated track rows go once no album lists
    // them.
    _deleteInfoRows(infoIds);
    // albumId is passed so this album's own listing, still present at this point, is not counted
    // as another album listing the track.
    return _deleteTracks(_generatedTracksNoOtherAlbumLists(trackIds, albumId));
}

// Reuses one prepared statement: a reset, then a new id bound to parameter 1, while ?2 keeps its
// prefix. Returns 1 for generated, 0 for not, -1 if the bind or step fails.
int SQLiteDB::_isGeneratedTrack(Statement& statement, int trackId) {
    statement.reset();
    if (statement.bindInt64(1, trackId) != SQLITE_OK) return -1;
    if (statement.step() != SQLITE_ROW) return -1;
    return statement.columnInt64(0) > 0 ? 1 : 0;
}

std::vector<int> SQLiteDB::_generatedTracksNoOtherAlbumLists(const std::vector<int>& trackIds,
                                                             int albumId) {
    static const char* const kFn = "SQLiteDB::_generatedTracksNoOtherAlbumLists";
    std::vector<int> unlisted;
    // With no connection, no ids or a failed prepare, the list is empty, so nothing gets deleted.
    if (!connection_ || trackIds.empty()) return unlisted;
    DatabaseLockGuard hold(databaseLock());
    // album_tracks has no index by track: its count reads the whole table.
    // A user's file keeps its track row anyway, so only the few generated
    // rows, found by their key, are counted.
    Statement generated;
    if (_prepareFor(generated, "select count(*) from track where id=? and "
                               "substr(Filename, 1, length(?2)) = ?2",
                    kFn) != SQLITE_OK ||
        generated.bindText(2, kv::db::kGeneratedFilenamePrefix) != SQLITE_OK)
        return unlisted;
    for (int id : trackIds) {
        // A generated id already in the list is not counted again; tracks that could not be
        // checked are kept.
        if (contains(unlisted, id) || _isGeneratedTrack(generated, id) != 1) continue;
        if (_rowCount("select count(*) from album_tracks where trackId=? and albumId<>?", id,
                      albumId) == 0)
            unlisted.push_back(id);
    }
    return unlisted;
}

// Skips ids of 0 or less and repeated ids. With nothing left it returns SQLITE_OK without taking
// the lock.
int SQLiteDB::_deleteInfoRows(const std::vector<int>& infoIds) {
    if (!connection_) return SQLITE_ERROR;
    std::vector<int> rows;
    for (int id : infoIds)
        if (id > 0 && !contains(rows, id)) rows.push_back(id);
    if (rows.empty()) return SQLITE_OK;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    // The state is bound to parameter 2 once and stays for every id that _stepForEachTrackId
    // rebinds.
    if (_bindIntInt(statement, "delete from track_info where id=? and state=?", rows.front(),
                    kStateMatched) != SQLITE_OK)
        return SQLITE_ERROR;
    return _stepForEachTrackId(statement, rows, "SQLiteDB::_deleteInfoRows",
                               "%s: error deleting matched row %d");
}

// Deletes only generated track rows: the user's files keep their track
// rows (and their rows of states 0 and 1). The prefix is compared exactly;
// LIKE would take "_" for any character and ignore case.
int SQLiteDB::_deleteTracks(const std::vector<int>& trackIds) {
    static const char* const kFn = "SQLiteDB::_deleteTracks";
    static const char* const kSql =
        "delete from track where id=? and substr(Filename, 1, length(?2)) = ?2";
    if (!connection_) return SQLITE_ERROR;
    if (trackIds.empty()) return SQLITE_OK;
    DatabaseLockGuard hold(databaseLock());
    Statement statement;
    // _bindInt fills parameter 1 with the first id; the prefix on ?2 is bound next and stays for
    // every later id.
    if (_bindInt(statement, kSql, trackIds.front()) != SQLITE_OK) return SQLITE_ERROR;
    if (statement.bindText(2, kv::db::kGeneratedFilenamePrefix) != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: error binding the generated prefix to %s", kFn, kSql);
        return SQLITE_ERROR;
    }
    return _stepForEachTrackId(statement, trackIds, kFn, "%s: error deleting track %d");
}

// The caller has already bound the first id. Each later id goes to parameter 1. A failed step is
// logged and the loop goes on; the last failing code is returned, or SQLITE_DONE if none failed. A
// failed bind stops the loop at once.
int SQLiteDB::_stepForEachTrackId(Statement& statement, const std::vector<int>& trackIds,
                                  const char* fn, const char* stepFailedFormat) {
    int result = SQLITE_DONE;
    for (size_t i = 0; i < trackIds.size(); ++i) {
        if (i > 0) {
            statement.reset();  // only repeats a failed step's code
            const int rc = statement.bindInt64(1, trackIds[i]);  // the other bindings stay
            if (rc != SQLITE_OK) {
                utl::syslog(utl::kLogErr, "%s: error binding trackId: %d", fn, trackIds[i]);
                return rc;
            }
        }
        const int rc = statement.step();
        if (rc != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, stepFailedFormat, fn, trackIds[i]);
            result = rc;
        }
    }
    return result;
}
