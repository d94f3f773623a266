#pragma once
// SQLiteDB: the local track database of the main program.
//
// One SQLite file ("CleanupDB", see database_path.h) holds a row for every
// music file the program has met, the tag values of each file in three
// states (0 the values imported from the player's library, the undo record;
// 1 the values a clean-up wrote; 2 the values of a matched album; and,
// only while a write into the file is under way, 3 the values of state 1
// from before it), the matched albums with their tracks, the processing (8)
// and pending (16) bins of the clean-up page, and the files whose comment a
// cover repair marked.
//
// Threads: any thread may call any operation. All instances share one
// process-wide re-entrant lock (database_lock.h); every operation holds it
// for its whole run, so each operation is atomic towards other threads.
// Batch writes and other multi-statement writes run in one transaction and
// hold the lock from BEGIN to END: the importer's 500-record batch keeps
// every other database user waiting until it is committed.
//
// Durability: the file runs with a write-ahead log and normal syncs, which
// keep every commit through a killed program and the file whole through a
// power loss; the transactions that hold a track's undo values before its
// file is written are synced in full, so that no power loss takes them
// either. At close the file goes back to a plain rollback journal, so that
// it opens read-only (a read-only folder) and in older versions.
//
// Ownership: the application creates one instance on first use and deletes
// it at shutdown; the instance owns the connection. Records go in and out
// by value.
//
// Failures: operations return SQLite's result codes (kRow 100, kDone 101,
// kError 1, and kNotFound 12 for a file that is not in the database) and
// log the reason once, at the place it is known. A file that cannot be
// opened leaves the object without a connection for the rest of the run;
// every operation then fails with its failure value. Schema creation and
// conversion failures are logged and never stop the constructor.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "library/db/matched_album_record.h"

namespace kv::db {
class SqliteConnection;
class SqliteStatement;
struct BatchPlan;
}  // namespace kv::db

class SQLiteDB {
public:
    // SQLite's own codes, as the operations return them.
    static constexpr int kOk = 0;
    static constexpr int kError = 1;
    static constexpr int kBusy = 5;
    static constexpr int kLocked = 6;
    static constexpr int kReadOnly = 8;
    static constexpr int kNotFound = 12;
    static constexpr int kFull = 13;
    static constexpr int kRow = 100;
    static constexpr int kDone = 101;

    // track_info states.
    static constexpr int kStateImported = 0;
    static constexpr int kStateApplied = 1;
    static constexpr int kStateMatched = 2;
    // The applied values a track had before the write under way (kept only
    // while the track is marked as being written): what its state-1 row
    // goes back to when that write never reached the file.
    static constexpr int kStateAppliedBefore = 3;
    // processing_tracks states.
    static constexpr int kProcessingBin = 8;
    static constexpr int kPendingBin = 16;

    using Record = juce::StringPairArray;
    using RecordList = std::vector<juce::StringPairArray>;

    // How commits reach the disk.
    enum class Durability {
        kDurable,   // write-ahead log, normal syncs, undo values synced in full
        kUnsynced,  // no syncs at all, as older versions ran: kept to measure
                    // what durability costs
    };

    // Opens or creates the file, creating its folder, and brings its schema
    // up to date.
    explicit SQLiteDB(const juce::String& path, Durability durability = Durability::kDurable);
    virtual ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    bool isOpen() const { return connection_ != nullptr; }
    const juce::String& getPath() const { return path_; }

    // --- Track values ---------------------------------------------------
    // Reads the row of one state into record (cleared first). kRow read;
    // kDone no row of that state; kNotFound no track row (also without a
    // connection); kError failure, also of the track's look-up (a damaged
    // file says nothing about the track). The row's Genre comes as "Genre_2".
    int getTrackInfoByFilename(Record& record, const juce::String& filename, int state);
    // As above by track id: kRow, kDone (record untouched), kError or a
    // failing step's code.
    int getTrackInfo(Record& record, int trackId, int state);
    // Writes record's values as the row of its "state" (0 when it has
    // none) of the file, making the track row when needed; updates the row
    // when it exists, else inserts it. kDone written; kError failure.
    int writeTrackInfo(const juce::String& filename, const Record& record);
    int writeTrackInfo(int trackId, const Record& record);
    // The library importer's batch: each record carries "Filename", "state"
    // and tag keys. New files get their values as state 0; a file whose
    // values changed gets its state-0 row updated; a file that has a state-1
    // row (a clean-up was applied) is left alone, keeping its undo record.
    // One transaction for the whole batch. kDone when every record was
    // handled, else the code of the last failure.
    int writeTrackInfo(const RecordList& records);

    // --- Writes into the user's files ----------------------------------
    // Every change the program makes to a user's track goes this way:
    // beginTrackWrite before the file is touched, then endTrackWrite once
    // the player took the values, or cancelTrackWrite when it refused them
    // and the track holds its values from before again.
    //
    // The state-1 row that was there before a write, to put back when the
    // write is cancelled.
    struct AppliedBefore {
        bool existed = false;
        bool unfinished = false;  // it was marked as being written
        Record values;
    };
    // In one transaction, synced in full: the undo record (state 0) becomes
    // `undoValues` (the values the player holds now; keys it lacks keep
    // their stored value) unless the track already has applied values,
    // whose undo record stays the first one; `applied` becomes its state-1
    // row (a field `applied` leaves empty keeps the value an earlier
    // clean-up wrote, which the track still holds); and the track is marked
    // as being written (table writing_tracks).
    // kDone stored; otherwise SQLite's code (kReadOnly, kBusy, kFull ...),
    // and nothing is stored.
    int beginTrackWrite(const juce::String& filename, const Record& undoValues,
                        const Record& applied, AppliedBefore& before);
    // beginTrackWrite for several tracks in one transaction, synced once:
    // every track's undo record is on disk before any of their files is
    // touched. `before` gets one entry per write, in order. All or nothing.
    struct TrackWrite {
        juce::String filename;
        Record undoValues, applied;
    };
    // The group's tracks carry the system's boot identity
    // (utl/sys/boot_identity.h) in the same transaction.
    int beginTrackWrites(const std::vector<TrackWrite>& writes, std::vector<AppliedBefore>& before);
    // The file of a track of the group is about to be written: it is no
    // longer listed as not reached (a commit without a sync: a killed
    // program keeps it; a power cut keeps the notes of the group's first
    // tracks reached, but maybe not the last ones). kDone; else the code.
    int reachTrackWrite(const juce::String& filename);
    // reached: false while the track is listed as not reached, i.e. its
    // write was stored and, unless a power cut took the note back, its file
    // not yet begun; true otherwise (also when the database cannot say).
    // kDone; else the code.
    int getTrackWriteReached(const juce::String& filename, bool& reached);
    // Where a track listed as not reached stands in its group: the group's
    // files are written in the order of `position`. kDone (a group of 0:
    // none is known); else the code.
    struct TrackWritePlace {
        std::int64_t group = 0;
        std::int64_t position = 0;
    };
    int getTrackWritePlace(const juce::String& filename, TrackWritePlace& place);
    // The system's boot identity when the group of a track listed as not
    // reached was stored: empty when it is not known (a group an older
    // program stored, or the system did not say). The same identity now
    // means that no restart of the machine, and so no power cut, came
    // since: the note that the track was not reached stands. kDone; else
    // the code.
    int getTrackWriteBoot(const juce::String& filename, juce::String& bootId);
    // Every commit so far is on the disk when this returns kDone.
    int makeCommitsDurable();
    // The file holds the applied values: the mark goes. kDone; else the code.
    int endTrackWrite(const juce::String& filename);
    // endTrackWrite for several files in one transaction (not synced: a
    // mark a power cut brings back only offers a written track to undo).
    int endTrackWrites(const juce::StringArray& filenames);
    // The write was refused and taken back: the state-1 row and its mark
    // go back to what `before` holds (the row goes when there was none),
    // synced.
    int cancelTrackWrite(const juce::String& filename, const AppliedBefore& before);
    // The files whose write began and never ended (the program stopped in
    // the middle): their undo values are complete. kDone; kError.
    int getUnfinishedTrackWrites(juce::StringArray& filenames);
    // An unfinished write looked at again with the track's values: when the
    // file holds the write (`reached`) the mark goes; when the write never
    // began on it or never landed, it is taken back as if never begun: the
    // state-1 row goes back to the applied values from before it, or goes
    // when there were none (a track never cleaned stays never cleaned).
    // kDone; else the code.
    int settleTrackWrite(const juce::String& filename, bool reached);

    // --- The comment mark of a cover repair -----------------------------
    // A cover repair with "tagComments" changes no value of a track, only
    // adds a cover and the comment mark: no applied values are stored for
    // it, and the track's undo record keeps following imports. What lets an
    // undo take the mark back is this record, synced before the file is
    // touched. kDone; else SQLite's code (nothing stored).
    int storeCommentMark(const juce::String& filename);
    // Takes back a record this repair stored when the player refused the
    // write whole: the file never got the mark. kDone; else the code.
    int forgetCommentMark(const juce::String& filename);
    // kRow the track carries a repair's comment mark; kDone it does not;
    // kNotFound no track row; else the code.
    int getCommentMark(const juce::String& filename);

    // --- Bins -----------------------------------------------------------
    // Adds a known file to the pending bin. kOk added or already there;
    // kError not in the database or failure.
    int addProcessingTrack(const juce::String& filename);
    // Adds files (key "Filename") to the processing bin in one transaction.
    // kDone all added or already there; kError when any failed (the others
    // are added).
    int addProcessingTracks(const RecordList& records);
    // Removes a file from the processing bin. kDone removed; kOk not in the
    // bin; kError not in the database or failure.
    int removeProcessingTrack(const juce::String& filename);
    // Removes files from the processing bin in one transaction, as
    // removeProcessingTrack would one by one. kDone; kError when any file
    // was not in the database or failed (the others are removed).
    int removeProcessingTracksByName(const juce::StringArray& filenames);
    // Moves files from the processing bin to the pending bin in one
    // transaction, as removeProcessingTrack and then addProcessingTrack
    // would one by one (a file pending already is not added twice). kDone;
    // kError when any file was not in the database or failed (the others
    // are moved).
    int moveProcessingTracksToPending(const juce::StringArray& filenames);
    // Empties one bin (kProcessingBin or kPendingBin). kDone; kError.
    int removeProcessingTracks(int state);
    // The file names of one bin in the order they were added, at most limit
    // of them (-1 for all). kDone; kError.
    int getProcessingTracks(juce::StringArray& filenames, int state, int limit);

    // --- Artists and files ----------------------------------------------
    // Appends every distinct album artist, then every distinct track artist
    // not already listed, of all states. kDone; kError; the code of a
    // failing read (what was read is still appended).
    int getAllArtists(juce::StringArray& names);
    // The file names (each once, sorted by their UTF-8 bytes) of the tracks
    // whose rows of any state carry this album title and track artist.
    int getAlbumTrackFilenames(const juce::String& albumTitle, const juce::String& trackArtist,
                               juce::StringArray& filenames);

    // --- Matched albums -------------------------------------------------
    // Stores an album under its "matchId": the album row, one track row and
    // state-2 row per track, the album's track list and its matched mark.
    // Storing the same match id again updates it; generated tracks that the
    // album no longer lists go. One transaction. kDone stored; kError no
    // match id, no connection or failure (what was written stays).
    int writeAlbumInfo(const MatchedAlbumRecord& album);
    // Reads the album with this id: album.album is replaced, tracks are
    // appended. kDone (also when the album does not exist or is doubled:
    // album.album stays untouched); kError no track or failure.
    int getAlbumInfo(int albumId, MatchedAlbumRecord& album);
    // The ids of all albums currently marked as matched. kDone; kError.
    int getMatchedAlbumIds(std::vector<int>& albumIds);
    // Removes the album of this match id with its track list, its state-2
    // rows and its generated track rows; the user's files and their rows of
    // states 0 and 1 stay. kDone; kError; another code of a deletion.
    int removeMatchedAlbum(const juce::String& matchId);

private:
    using Statement = kv::db::SqliteStatement;

    // Statement primitives: each holds the lock from prepare to finalize.
    int _execStatement(const char* sql);
    int _getCount(const char* sql);
    int _beginTransaction();
    int _endTransaction();
    int _rollbackTransaction();
    int selectRows(const char* table, const char* column, std::int64_t value,
                   juce::StringArray& columnNames, std::vector<juce::StringArray>& rows);
    int _insertRow(const char* table, const Record& record);
    // The file's track id; -1 when it has none (or there is no connection),
    // kTrackLookupFailed when the database failed to answer.
    static constexpr int kTrackLookupFailed = -2;
    int _getTrackId(const juce::String& filename);
    int _insertTrack(const juce::String& filename);
    int _findOrInsertTrack(const juce::String& filename);
    int _bindInt(Statement& statement, const char* sql, std::int64_t a);
    int _bindIntInt(Statement& statement, const char* sql, std::int64_t a, std::int64_t b);
    int _bindText(Statement& statement, const juce::String& text);
    void _getColumnNames(Statement& statement, juce::StringArray& names);
    void _getRowValues(Statement& statement, juce::StringArray& values);
    void _rowToRecord(Statement& statement, Record& record);
    bool _isIntColumn(const juce::String& column) const;
    // Binds a record value to its column: an integer column takes the
    // text's leading integer, any other column the text; empty is NULL.
    int _bindValue(Statement& statement, int position, const juce::String& column,
                   const juce::String& value);
    const char* _errorText() const;
    // Prepares a cached statement for sql; logs and finalizes on failure.
    int _prepareFor(Statement& statement, const char* sql, const char* fn);
    // Prepares sql and binds values[i] for columns[i] at position i + 1.
    // On a failure it logs (as fn) and returns the code without stepping,
    // so that no row is ever written with some of its values missing.
    int _prepareWithValues(Statement& statement, const juce::String& sql,
                           const juce::StringArray& columns, const juce::StringArray& values,
                           const char* fn);
    // "update table set <columns>=? where <key>=? and ...", run once with
    // the values and key values bound; returns the step's code. sql is set
    // for the caller's log line of a failed step, and left empty when the
    // failure came earlier and was logged here.
    struct KeyBinding {
        const char* column;
        const char* name;  // as the log line names it
        std::int64_t value;
    };
    int _updateRow(const char* table, const juce::StringArray& columns,
                   const juce::StringArray& values, std::initializer_list<KeyBinding> where,
                   const char* fn, juce::String& sql);

    // The table's own column names (cached; empty for a missing table), and
    // the column a record key names (compared without regard to case), or
    // empty for a key that names none.
    const juce::StringArray& _tableColumns(const char* table);
    juce::String _columnForKey(const char* table, const juce::String& key);

    // Schema: creation and the conversions of version 1 and 2 files.
    void _createTables();
    // The album_tracks column infoId (the track's state-2 row of that
    // album), added to older files; entries without one get their own row.
    void _addAlbumTrackInfoIds();
    // The write_order column bootId, added to older files (their rows: not
    // known).
    void _addWriteOrderBootIds();
    void _convertV1Schema();
    void _convertV2Schema();

    // Track values.
    bool _trackIdExists(int trackId);
    int _rowCount(const char* sql, std::int64_t a, std::int64_t b);
    int _updateTrackInfo(int trackId, const Record& record);
    // Updates the one track_info row with this id (a stored album's own
    // matched row).
    int _updateInfoRow(int infoId, const Record& record);
    int _updateTrackInfoWhere(const Record& record, std::initializer_list<KeyBinding> where,
                              const char* fn);
    // The columns and values a record updates in a track_info row: never
    // its id, trackId or state; "Genre_2" goes to Genre.
    void _trackInfoAssignments(const Record& record, juce::StringArray& columns,
                               juce::StringArray& values, const char* fn);
    int _insertTrackInfo(int trackId, const Record& record);
    bool _sameStoredValues(const Record& stored, const Record& record, juce::String& differingKey);
    int _writeBatchRecord(const Record& record);
    // The batch write of a record whose key list the plan maps directly;
    // the general path above for the others.
    int _writeBatchRecord(const Record& record, kv::db::BatchPlan& plan);
    void _makeBatchPlan(const Record& record, kv::db::BatchPlan& plan);
    int _insertPlannedTrackInfo(kv::db::BatchPlan& plan, int trackId, const Record& record);
    bool _processingTrackExists(int trackId, int state);
    // The rows of the two bins, by state and track: state -> trackId ->
    // rowids. Read in one pass, since the bins' table has no index on
    // trackId. kDone; else SQLite's code (logged as fn).
    using BinRows = std::map<int, std::map<std::int64_t, std::vector<std::int64_t>>>;
    int _readBinRows(BinRows& rows, const char* fn);
    // Deletes the rows of a track (trackId, for the log line) in the open
    // transaction; false when one failed (logged as fn).
    bool _deleteBinRows(const std::vector<std::int64_t>& rowids, int trackId, const char* fn);
    // Reads the bins, then in one transaction calls change for each file's
    // track (a file not in the database fails, logged as fn); kDone when
    // every change succeeded, else kError.
    int _inBinTransaction(const juce::StringArray& filenames, const char* fn,
                          const std::function<bool(int trackId, BinRows& rows)>& change);
    // The id of a file that must already be in the database, or -1 (logged
    // as fn: "track ... is not in the collection").
    int _knownTrackId(const juce::String& filename, const char* fn);

    // Matched albums.
    int _writeAlbumInfo(const Record& album, int& albumId);
    int _saveAlbumRow(const Record& values, int& albumId);
    int _updateAlbum(int albumId, const Record& values);
    int _getAlbumIdsByMatchId(const juce::String& matchId, std::vector<int>& ids);
    int _writeAlbumTracks(int albumId, const std::vector<int>& trackIds,
                          const std::vector<int>& infoIds);
    int _writeAlbumMatch(int albumId);
    int _deleteAlbumTracksTrackInfo(int albumId);
    // The state-2 rows the album's entries name (album_tracks.infoId), in
    // the entries' order; 0 for an entry without one.
    int _getAlbumTrackInfoIds(int albumId, std::vector<int>& trackIds, std::vector<int>& infoIds);
    // Stores the matched values of one track of the album in its own
    // state-2 row: `infoId` when that row is the album's alone, else a new
    // row; infoId receives the row's id.
    int _writeMatchedRow(int trackId, const Record& values, int& infoId);
    int _deleteInfoRows(const std::vector<int>& infoIds);
    int _deleteTracks(const std::vector<int>& trackIds);
    // Steps statement, bound for trackIds.front(), once per id, binding each
    // next id at position 1. A failing step is logged with stepFailedFormat
    // (fn, id) and the loop goes on; a failing bind ends it. Returns the
    // last failing code, else kDone.
    int _stepForEachTrackId(Statement& statement, const std::vector<int>& trackIds, const char* fn,
                            const char* stepFailedFormat);
    // The generated tracks of `trackIds` that no stored album other than
    // `albumId` lists (a failed read keeps the track): the rows
    // _deleteTracks may delete. A user's file is never one of them.
    std::vector<int> _generatedTracksNoOtherAlbumLists(const std::vector<int>& trackIds,
                                                       int albumId);
    // Whether the track row `trackId` is a generated one; -1 when it cannot
    // be read.
    int _isGeneratedTrack(Statement& statement, int trackId);
    Record _albumValues(const Record& album);
    Record _matchedTrackValues(const Record& track);

    // Track writes: the synchronous setting around the transaction that
    // holds undo values.
    int _syncFully(bool full);
    template <typename Body>
    int _inWriteTransaction(const char* fn, const char* what, const juce::String& filename,
                            Body body);
    // SQLite's code of the last failure on the connection, kError when it
    // has none to give.
    int _failureCode() const;
    void _useWriteAheadLog();
    // Sets the journal mode; the mode the file has now (lower case), empty
    // on failure.
    juce::String _execJournalMode(const char* mode);
    // Whether a track is listed in a table of track ids (writing_tracks,
    // unreached_tracks, marked_tracks). kDone; kNotFound (by file) no track
    // row; else the code.
    int _isTrackListed(const char* table, int trackId, bool& listed);
    int _isFileListed(const char* table, const juce::String& filename, bool& listed);
    // Takes the writing mark and the applied values kept with it off the
    // track, in the open transaction.
    int _clearTrackWriteMark(int trackId);
    // Adds the track to a table of track ids (writing_tracks, ...) in the
    // open transaction; kDone also when it is there already.
    int _insertTrackId(const char* table, int trackId);
    // The track's place in the order of its group's file writes, in the
    // open transaction.
    int _placeTrackWrite(int trackId, std::int64_t group, int position, const juce::String& bootId);

    juce::StringArray intColumns_;
    juce::String path_;
    Durability durability_;
    bool writeAheadLog_ = false;  // switched on at open; back off at close
    std::unique_ptr<kv::db::SqliteConnection> connection_;
    // Column lists by table, filled on first use under the lock and
    // dropped whenever the schema changes.
    std::map<juce::String, juce::StringArray> columnCache_;
};
