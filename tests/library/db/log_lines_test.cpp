// The lines the database writes to the program's log for the cases that
// callers and support staff look for: each row runs one action on a fresh
// file and expects its line once, with its priority.
#include <functional>

#include "tests/library/db/db_fixture.h"

namespace kvtest {
namespace {

// One row of the table: a label shown through SCOPED_TRACE, the action to run on a freshly opened
// database, and the priority and text of the log line that action must add exactly once.
struct LogCase {
    const char* name;
    std::function<void(SQLiteDB&)> action;
    int priority;
    const char* line;
};

// Stores one state-0 record through the batch overload. A failed ASSERT_EQ here returns only from
// this helper, so the failure is reported but the calling action goes on.
void storeTrack(SQLiteDB& db, const char* file, const char* title) {
    ASSERT_EQ(db.writeTrackInfo(SQLiteDB::RecordList{
                  record({{"Filename", file}, {"TrackTitle", title}, {"state", "0"}})}),
              SQLiteDB::kDone);
}

TEST_F(TrackDbTest, LogLines) {
    captureLog();
    // The first two rows run no action: their lines come from opening a database on a removed
    // folder, so the open in the loop must produce them by itself.
    const LogCase cases[] = {
        {"new-file", [](SQLiteDB&) {}, utl::kLogErr,
         "SQLiteDB::_convertV2Schema: CleanDB may be empty."},
        {"index-created", [](SQLiteDB&) {}, utl::kLogDebug,
         "SQLiteDB::_createTables: created 'track_info_index'."},
        {"invalid-track-id",
         [](SQLiteDB& db) {
             // A fresh file holds no track with id 42, so the write is refused and logged.
             db.writeTrackInfo(42, record({{"state", "0"}}));
         },
         utl::kLogErr, "SQLiteDB::writeTrackInfo: passed an invalid trackId: 42"},
        {"changed-tag",
         [](SQLiteDB& db) {
             storeTrack(db, "/music/a.mp3", "One");
             // Storing the same file again with a different TrackTitle is what makes the store log
             // the changed key.
             storeTrack(db, "/music/a.mp3", "Two");
         },
         utl::kLogDebug,
         "SQLiteDB::writeTrackInfo: track /music/a.mp3 has different key TrackTitle. updating db"},
        {"pending-unknown-file", [](SQLiteDB& db) { db.addProcessingTrack("/music/x.mp3"); },
         utl::kLogErr, "SQLiteDB::addProcessingTrack: track /music/x.mp3 is not in the collection"},
        {"processing-unknown-file",
         [](SQLiteDB& db) {
             // The file was never imported, so the batch overload must name it as not in the
             // database.
             db.addProcessingTracks({record({{"Filename", "/music/x.mp3"}})});
         },
         utl::kLogErr, "SQLiteDB::addProcessingTracks: track /music/x.mp3 is not in the database"},
        {"remove-invalid-state", [](SQLiteDB& db) { db.removeProcessingTracks(4); }, utl::kLogErr,
         "SQLiteDB::removeProcessingTracks: trying to remove tracks in invalid state: 4"},
        {"get-invalid-state",
         [](SQLiteDB& db) {
             juce::StringArray names;
             // 4 is outside the states the processing list accepts, for reading here and for
             // removing in the row above.
             db.getProcessingTracks(names, 4, -1);
         },
         utl::kLogErr,
         "SQLiteDB::getProcessingTracks: trying to add a track with invalid state: 4"},
        {"album-without-match-id",
         [](SQLiteDB& db) {
             MatchedAlbumRecord album;
             album.album = record({{"AlbumTitle", "Blue"}});
             db.writeAlbumInfo(album);
         },
         utl::kLogErr, "SQLiteDB::writeAlbumInfo: cannot save album info without a match id"},
        {"album-without-tracks",
         [](SQLiteDB& db) {
             MatchedAlbumRecord album;
             album.album = record({{"AlbumTitle", "Blue"}, {"matchId", "5"}});
             db.writeAlbumInfo(album);
         },
         utl::kLogErr, "SQLiteDB::writeAlbumInfo: error saving to album_tracks table."},
        {"unknown-album",
         [](SQLiteDB& db) {
             MatchedAlbumRecord album;
             db.getAlbumInfo(999, album);
         },
         utl::kLogDebug, "SQLiteDB::getAlbumInfo: albumId 999 not found."},
    };
    // Each row is counted as a difference from the lines already there, because the log file keeps
    // growing across rows and rows like "new-file" repeat on every open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the database folder gives every action a new file, so each open logs the
        // empty-file and index lines again.
        std::filesystem::remove_all(std::filesystem::path(dbPath()).parent_path());
        const int before = logLines(c.priority, c.line);
        {
            // The database is a scoped local, so it is closed, and anything it logs while closing
            // is written, before the lines are counted again.
            SQLiteDB db{juce::String(dbPath())};
            ASSERT_TRUE(db.isOpen());
            c.action(db);
        }
        EXPECT_EQ(logLines(c.priority, c.line) - before, 1);
    }
}

// Two opens of one file. The first finds nothing, logs the empty-file error and no "v3 schema
// found". The second finds the schema the first created, so the counts go from 1 and 0 to 1 and 1,
// and the error is not repeated.
TEST_F(TrackDbTest, SecondStartFindsTheCurrentSchema) {
    captureLog();
    openDb();
    EXPECT_EQ(logLines(utl::kLogErr, "SQLiteDB::_convertV2Schema: CleanDB may be empty."), 1);
    EXPECT_EQ(logLines(utl::kLogDebug, "SQLiteDB::_convertV2Schema: v3 schema found."), 0);
    openDb();
    EXPECT_EQ(logLines(utl::kLogErr, "SQLiteDB::_convertV2Schema: CleanDB may be empty."), 1);
    EXPECT_EQ(logLines(utl::kLogDebug, "SQLiteDB::_convertV2Schema: v3 schema found."), 1);
}

}  // namespace
}  // namespace kvtest
