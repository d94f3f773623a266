// SQLiteDB: the schema and the conversions of older files.
//
// The file carries no version number; the shape of its tables tells it:
//   version 1  a table "tracks" exists (one row per file, with its values)
//   version 2  track_info lacks some of the columns Composer .. DateAdded
//   version 3  track_info has them all (current)
// Every start runs the version 1 conversion, then the version 2 one, then
// the CREATE statements, which change nothing on a current file.
#include "library/db/database_lock.h"
#include "library/db/record_values.h"
#include "library/db/sqlite_db.h"
#include "library/db/sqlite_handle.h"
#include "utl/log/syslog.h"

using kv::db::databaseLock;
using kv::db::DatabaseLockGuard;
using kv::db::quoteIdentifier;

namespace {

// The current schema; a file format that later versions keep reading.
const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS track ( id INTEGER PRIMARY KEY AUTOINCREMENT, Filename TEXT )",
    "CREATE TABLE IF NOT EXISTS track_info ( id INTEGER PRIMARY KEY AUTOINCREMENT, trackId "
    "INTEGER, AlbumTitle TEXT, AlbumArtist TEXT, TrackTitle TEXT, TrackArtist TEXT, TrackNumber "
    "INTEGER, Genre TEXT, Year INTEGER, AlbumArt INTEGER, TUID TEXT, IntrnId TEXT, LastAccess "
    "TEXT, TrackCount INTEGER, BitRate TEXT, DiskNumber INTEGER, DisksInSet INTEGER, MissDataCnt "
    "INTEGER, state INTEGER default 0, Composer TEXT, ReleaseYear INTEGER, Size INTEGER, "
    "TotalTime INTEGER, SampleRate INTEGER, Kind TEXT, TrackType TEXT, DateModified DATETIME, "
    "DateAdded DATETIME )",
    "CREATE TABLE IF NOT EXISTS album ( id INTEGER PRIMARY KEY AUTOINCREMENT, AlbumArtist TEXT, "
    "AlbumTitle TEXT, TrackCount INTEGER, DiskNumber INTEGER, DisksInSet INTEGER, confidence "
    "INTEGER, matchId TEXT )",
    "CREATE TABLE IF NOT EXISTS cover_art ( id INTEGER PRIMARY KEY AUTOINCREMENT, albumId "
    "INTEGER, coverArt TEXT ) ",
    // infoId: the track's state-2 row of this album (older files gain it).
    "CREATE TABLE IF NOT EXISTS album_tracks ( albumId INTEGER, trackId INTEGER, infoId INTEGER ) ",
    "CREATE TABLE IF NOT EXISTS album_matches ( albumId INTEGER )",
    "CREATE TABLE IF NOT EXISTS processing_tracks ( trackId INTEGER, state INTEGER )",
    // A track whose applied values (its state-1 row) are being written into
    // its file; the row goes once the file holds them. A row left behind
    // names a write that a stopped program never finished.
    "CREATE TABLE IF NOT EXISTS writing_tracks ( trackId INTEGER PRIMARY KEY )",
    // A track being written whose file the program has not yet begun to
    // write (its row goes just before): a stopped program's write that
    // never began.
    "CREATE TABLE IF NOT EXISTS unreached_tracks ( trackId INTEGER PRIMARY KEY )",
    // Where each track being written stands in its group (the begin of
    // several tracks' writes at once): the group's files are written in the
    // order of position; bootId is the system's boot identity when the
    // group was stored (null: not known; older files gain the column).
    // Kept as long as the track is marked.
    "CREATE TABLE IF NOT EXISTS write_order ( trackId INTEGER PRIMARY KEY, groupId INTEGER, "
    "position INTEGER, bootId TEXT )",
    // A track whose comment a cover repair marked: an undo takes the mark
    // off, whether the track has applied values or not.
    "CREATE TABLE IF NOT EXISTS marked_tracks ( trackId INTEGER PRIMARY KEY )",
};

struct IndexStatement {
    const char* name;
    const char* sql;
};
const IndexStatement kCreateIndexes[] = {
    {"track_index", "CREATE INDEX IF NOT EXISTS track_index ON track ( Filename );"},
    {"track_info_index",
     "CREATE INDEX IF NOT EXISTS track_info_index ON track_info ( trackId , state );"},
    // The album-art repair asks for the files of one album at a time.
    {"track_info_album_index",
     "CREATE INDEX IF NOT EXISTS track_info_album_index ON track_info ( AlbumTitle , "
     "TrackArtist );"},
    // The clean-up's tick stores every album it shows and takes files out of
    // the stored bins: without these, each of those reads the whole table.
    {"album_tracks_index",
     "CREATE INDEX IF NOT EXISTS album_tracks_index ON album_tracks ( albumId );"},
    {"processing_tracks_index",
     "CREATE INDEX IF NOT EXISTS processing_tracks_index ON processing_tracks ( trackId , state "
     ");"},
};

// The columns version 3 added to track_info, in the order they are added.
struct AddedColumn {
    const char* name;
    const char* alter;
};
const AddedColumn kVersion3Columns[] = {
    {"Composer", "ALTER TABLE track_info ADD Composer TEXT"},
    {"ReleaseYear", "ALTER TABLE track_info ADD ReleaseYear INTEGER"},
    {"Size", "ALTER TABLE track_info ADD Size INTEGER"},
    {"TotalTime", "ALTER TABLE track_info ADD TotalTime INTEGER"},
    {"SampleRate", "ALTER TABLE track_info ADD SampleRate INTEGER"},
    {"Kind", "ALTER TABLE track_info ADD Kind TEXT"},
    {"TrackType", "ALTER TABLE track_info ADD TrackType TEXT"},
    {"DateModified", "ALTER TABLE track_info ADD DateModified DATETIME"},
    {"DateAdded", "ALTER TABLE track_info ADD DateAdded DATETIME"},
};

// Columns of a version 1 row that the current schema has no place for.
bool isDroppedV1Column(const juce::String& column) {
    for (const char* name : {"PKey", "CurBin", "InColl", "DiskSize"})
        if (column.equalsIgnoreCase(name)) return true;
    return false;
}

}  // namespace

void SQLiteDB::_createTables() {
    static const char* const kFn = "SQLiteDB::_createTables";
    DatabaseLockGuard hold(databaseLock());
    for (const char* sql : kCreateTables)
        if (_execStatement(sql) != SQLITE_DONE)
            utl::syslog(utl::kLogErr, "%s: error creating table: %s", kFn, sql);
    for (const auto& index : kCreateIndexes) {
        if (_execStatement(index.sql) == SQLITE_DONE)
            utl::syslog(utl::kLogDebug, "%s: created '%s'.", kFn, index.name);
        else
            utl::syslog(utl::kLogErr, "%s: error creating '%s'.", kFn, index.name);
    }
    columnCache_.clear();
}

// Each entry of a stored album names its own state-2 row (infoId), so that
// two albums that share a file keep their own matched values. Older files
// lack the column, and their albums shared one state-2 row per file: each
// entry without a row of its own gets the file's row when no other entry
// names it yet, else a copy of it. One transaction; a failure leaves the
// file as it was for the next start to try again.
void SQLiteDB::_addAlbumTrackInfoIds() {
    static const char* const kFn = "SQLiteDB::_addAlbumTrackInfoIds";
    if (!connection_) return;
    DatabaseLockGuard hold(databaseLock());
    const juce::StringArray& columns = _tableColumns("album_tracks");
    if (columns.isEmpty()) return;
    if (!columns.contains("infoId", true)) {
        if (_execStatement("ALTER TABLE album_tracks ADD infoId INTEGER") != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: unable to add album_tracks.infoId. %s", kFn,
                        _errorText());
            return;
        }
        columnCache_.clear();
    }
    if (_execStatement("CREATE INDEX IF NOT EXISTS album_tracks_info_index ON album_tracks ( "
                       "infoId );") != SQLITE_DONE)
        utl::syslog(utl::kLogErr, "%s: error creating '%s'.", kFn, "album_tracks_info_index");
    if (_getCount("select count(*) from album_tracks where infoId is null and trackId in "
                  "(select trackId from track_info where state = 2)") <= 0)
        return;
    if (_beginTransaction() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin the conversion. %s", kFn, _errorText());
        return;
    }
    juce::StringArray copied;
    for (const juce::String& column : _tableColumns("track_info"))
        if (!column.equalsIgnoreCase("id")) copied.add(quoteIdentifier(column));
    const juce::String copySql = "insert into track_info (" + copied.joinIntoString(",") +
                                 ") select " + copied.joinIntoString(",") +
                                 " from track_info where id = ?";
    // The file's first state-2 row that no entry names yet, and any of its
    // state-2 rows.
    static const char* const kFreeRow =
        "select id from track_info i where trackId = ?1 and state = 2 and not exists (select 1 "
        "from album_tracks a where a.infoId = i.id) order by id limit 1";
    static const char* const kAnyRow =
        "select id from track_info where trackId = ?1 and state = 2 order by id limit 1";
    Statement entries;
    int rc = entries.prepare(*connection_,
                             "select rowid, trackId from album_tracks where infoId is null "
                             "order by rowid");
    std::vector<std::pair<std::int64_t, int>> unnamed;
    while (rc == SQLITE_OK && (rc = entries.step()) == SQLITE_ROW) {
        unnamed.emplace_back(entries.columnInt64(0), static_cast<int>(entries.columnInt64(1)));
        rc = SQLITE_OK;
    }
    entries.finalize();
    int converted = 0;
    for (const auto& [rowid, trackId] : unnamed) {
        if (rc != SQLITE_DONE && rc != SQLITE_OK) break;
        Statement find;
        std::int64_t infoId = 0;
        for (const char* sql : {kFreeRow, kAnyRow}) {
            if ((rc = _bindInt(find, sql, trackId)) != SQLITE_OK) break;
            rc = find.step();
            if (rc == SQLITE_ROW) {
                infoId = find.columnInt64(0);
                if (sql == kAnyRow) {
                    // Named by another album already: this one gets a copy.
                    Statement copy;
                    if ((rc = copy.prepare(*connection_, copySql)) != SQLITE_OK ||
                        (rc = copy.bindInt64(1, infoId)) != SQLITE_OK ||
                        (rc = copy.step()) != SQLITE_DONE)
                        break;
                    infoId = sqlite3_last_insert_rowid(connection_->get());
                }
                rc = SQLITE_DONE;
                break;
            }
            if (rc != SQLITE_DONE) break;
        }
        if (rc != SQLITE_DONE) break;
        if (infoId == 0) continue;  // no matched values: read as before, left out
        Statement set;
        if ((rc = set.prepare(*connection_,
                              "update album_tracks set infoId = ? where rowid = ?")) != SQLITE_OK ||
            (rc = set.bindInt64(1, infoId)) != SQLITE_OK ||
            (rc = set.bindInt64(2, rowid)) != SQLITE_OK || (rc = set.step()) != SQLITE_DONE)
            break;
        ++converted;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: unable to give the stored albums their own rows. %s", kFn,
                    _errorText());
        _rollbackTransaction();
        return;
    }
    if (_endTransaction() != SQLITE_DONE) return;
    utl::syslog(utl::kLogDebug, "%s: %d stored album tracks got their own matched row", kFn,
                converted);
}

// write_order as an earlier program made it lacks bootId: the boot its rows
// were stored in is not known.
void SQLiteDB::_addWriteOrderBootIds() {
    static const char* const kFn = "SQLiteDB::_addWriteOrderBootIds";
    if (!connection_) return;
    DatabaseLockGuard hold(databaseLock());
    const juce::StringArray& columns = _tableColumns("write_order");
    if (columns.isEmpty() || columns.contains("bootId", true)) return;
    if (_execStatement("ALTER TABLE write_order ADD bootId TEXT") != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to add write_order.bootId. %s", kFn, _errorText());
        return;
    }
    columnCache_.clear();
}

// Version 1 kept one row per file in "tracks". Its rows become track rows
// and track_info rows, and the old table is kept as "tracks_v1". All of it
// is one transaction: a failure leaves the file as it was, so the next
// start converts again from scratch and never doubles a row.
void SQLiteDB::_convertV1Schema() {
    static const char* const kFn = "SQLiteDB::_convertV1Schema";
    if (!connection_) return;
    DatabaseLockGuard hold(databaseLock());
    if (_getCount("select count(*) from sqlite_master where name='tracks' and type='table'") <= 0)
        return;
    utl::syslog(utl::kLogDebug, "%s: detected v1 schema. converting data to new schema", kFn);
    _createTables();

    if (_getCount("select count(*) from tracks") < 0) {
        utl::syslog(utl::kLogErr, "%s: unable to get row count from %s table", kFn, "tracks");
        return;
    }
    if (_beginTransaction() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin the conversion. %s", kFn, _errorText());
        return;
    }

    // Every row, in key order; a gap in the old keys loses no row.
    Statement rows;
    if (rows.prepare(*connection_, "select * from tracks order by PKey") != SQLITE_OK) {
        utl::syslog(utl::kLogErr, "%s: unable to read the older table. %s", kFn, _errorText());
        _rollbackTransaction();
        return;
    }
    juce::StringArray columns;
    _getColumnNames(rows, columns);
    const int pkeyColumn = columns.indexOf("PKey", true);
    int failures = 0;
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const int k = pkeyColumn >= 0 ? static_cast<int>(rows.columnInt64(pkeyColumn)) : 0;
        Record record;
        juce::String filename;
        int trackId = -1;
        for (int c = 0; c < columns.size(); ++c) {
            const juce::String& column = columns[c];
            const juce::String value = rows.columnValue(c);
            if (column.equalsIgnoreCase("Filename")) {
                filename = value;
                trackId = _findOrInsertTrack(value);
                if (trackId > 0) record.set("trackId", juce::String(trackId));
            } else if (column.equalsIgnoreCase("is_gn_data")) {
                record.set("state", value);
            } else if (column.equalsIgnoreCase("Genre_2")) {
                record.set("Genre", value);
            } else if (!isDroppedV1Column(column)) {
                record.set(column, value);
            }
        }
        if (trackId <= 0) {
            // A row that names no file cannot be found again; keep it only
            // in tracks_v1.
            utl::syslog(utl::kLogErr, "%s: unable to convert from tracks row %d (%s)", kFn, k,
                        filename.toRawUTF8());
            ++failures;
            continue;
        }
        const std::int64_t state = kv::db::leadingInteger(record["state"]);
        if (_rowCount("select count(*) from track_info where trackId=? and state=?", trackId,
                      state) > 0) {
            utl::syslog(utl::kLogWarning, "%s: tracks row %d repeats the values of %s; skipped",
                        kFn, k, filename.toRawUTF8());
            continue;
        }
        if (_insertRow("track_info", record) != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: unable to read row %d from older table.", kFn, k);
            ++failures;
        }
    }
    rows.finalize();
    if (rc != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error reading the older table. %s", kFn, _errorText());
        _rollbackTransaction();
        return;
    }
    if (failures > 0)
        utl::syslog(utl::kLogErr, "%s: unable to convert %d rows from old schema", kFn, failures);

    if (_execStatement("DROP TABLE IF EXISTS tracks_v1") != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: error optionally dropping prev tracks_v1 table. %s", kFn,
                    _errorText());
        _rollbackTransaction();
        return;
    }
    if (_execStatement("ALTER TABLE tracks RENAME TO tracks_v1") != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to rename tracks table to tracks_v1. %s", kFn,
                    _errorText());
        _rollbackTransaction();
        return;
    }
    if (_endTransaction() != SQLITE_DONE) return;  // rolled back and logged
    columnCache_.clear();
    utl::syslog(utl::kLogDebug, "%s: converted v1 schema to current schema", kFn);
}

// Version 2 lacks the last nine columns of track_info. Each column missing
// from the table's own column list is added, in order, in one transaction,
// so a conversion that stopped half-way is completed on the next start.
void SQLiteDB::_convertV2Schema() {
    static const char* const kFn = "SQLiteDB::_convertV2Schema";
    static const char* const kProbe = "select * from track_info limit 1";
    if (!connection_) return;
    DatabaseLockGuard hold(databaseLock());
    juce::StringArray columns;
    {
        Statement probe;
        if (probe.prepare(*connection_, kProbe) != SQLITE_OK) {
            utl::syslog(utl::kLogErr, "%s: error preparing %s", kFn, kProbe);
            utl::syslog(utl::kLogErr, "%s: CleanDB may be empty.", kFn);
            return;
        }
        _getColumnNames(probe, columns);
    }
    std::vector<const AddedColumn*> missing;
    for (const auto& added : kVersion3Columns)
        if (!columns.contains(added.name, true)) missing.push_back(&added);
    if (missing.empty()) {
        utl::syslog(utl::kLogDebug, "%s: v3 schema found.", kFn);
        return;
    }

    utl::syslog(utl::kLogDebug, "%s: found v2 schema. converting...", kFn);
    if (_beginTransaction() != SQLITE_DONE) {
        utl::syslog(utl::kLogErr, "%s: unable to begin the conversion. %s", kFn, _errorText());
        return;
    }
    for (const AddedColumn* added : missing) {
        utl::syslog(utl::kLogDebug, "%s: executing %s", kFn, added->alter);
        const int rc = _execStatement(added->alter);
        if (rc != SQLITE_DONE) {
            utl::syslog(utl::kLogErr, "%s: sql error %d while executing %s. this is BAD!", kFn, rc,
                        added->alter);
            _rollbackTransaction();
            return;
        }
    }
    if (_endTransaction() != SQLITE_DONE) return;
    columnCache_.clear();
    utl::syslog(utl::kLogDebug, "%s: converted db to latest schema.", kFn);
}
