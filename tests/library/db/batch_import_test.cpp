// The library importer's batch write: new files, unchanged files, changed
// tags, and the undo record that freezes once a clean-up was applied.
#include "tests/library/db/db_fixture.h"

namespace kvtest {
namespace {

using Strings = std::vector<std::string>;

// One track as the library reports it. An empty string here is stored as NULL, as the first-import
// test checks for b.
struct LibraryTrack {
    const char* file;
    const char* title;
    const char* artist;
    const char* albumArtist;
    const char* album;
    const char* genre;
    const char* number;
    const char* year;
    const char* artworkCount;
};

// The record the importer builds for one library track: these keys, in
// this order.
juce::StringPairArray importRecord(const LibraryTrack& t) {
    // Every import record carries state 0, the row these tests read back as the file's undo
    // record.
    return record({{"Filename", t.file},
                   {"TrackTitle", t.title},
                   {"TrackArtist", t.artist},
                   {"AlbumArtist", t.albumArtist},
                   {"AlbumTitle", t.album},
                   {"Genre_2", t.genre},
                   {"TrackNumber", t.number},
                   {"Year", t.year},
                   {"AlbumArt", t.artworkCount},
                   {"state", "0"}});
}

// Five files: a full row (a), empty values and an artwork count of 0 (b), empty tails (c), a
// leading-zero number (d), and a number with trailing letters (e).
const LibraryTrack kLibrary[] = {
    {"/music/a.mp3", "So What", "Miles Davis", "Miles Davis", "Kind of Blue", "Jazz", "1", "1959",
     "1"},
    {"/music/b.mp3", "Freddie Freeloader", "Miles Davis", "", "Kind of Blue", "Jazz", "2", "", "0"},
    {"/music/c.mp3", "Blue in Green", "Miles Davis", "", "", "", "3", "", ""},
    {"/music/d.mp3", "Intro", "", "", "", "", "01", "", ""},
    {"/music/e.mp3", "Outro", "Someone", "", "Demo", "", "7abc", "2001", ""},
};

class BatchImportTest : public TrackDbTest {
protected:
    // Opens a fresh database and builds the five import records. Tests change library_ in place
    // between writes.
    void SetUp() override {
        db_ = openDb();
        ASSERT_TRUE(db_->isOpen());
        for (const auto& track : kLibrary) library_.push_back(importRecord(track));
    }
    // Records every write into track and track_info from here on.
    void startAudit() {
        raw().mustExec(
            "CREATE TABLE audit ( what TEXT );"
            "CREATE TRIGGER audit_info_insert AFTER INSERT ON track_info BEGIN INSERT INTO audit "
            "VALUES ('insert ' || NEW.trackId || ' ' || NEW.state); END;"
            "CREATE TRIGGER audit_info_update AFTER UPDATE ON track_info BEGIN INSERT INTO audit "
            "VALUES ('update ' || NEW.trackId || ' ' || NEW.state); END;"
            "CREATE TRIGGER audit_track_insert AFTER INSERT ON track BEGIN INSERT INTO audit "
            "VALUES ('track ' || NEW.Filename); END;");
    }
    Strings audit() { return raw().column("select what from audit order by rowid"); }
    // Reads one SQL expression from the state-0 track_info row of a file, joined through track on
    // Filename.
    std::string state0(const std::string& file, const std::string& expression) {
        return raw().value("select " + expression +
                           " from track_info i join track t on t.id = i.trackId where t.Filename "
                           "= '" +
                           file + "' and i.state = 0");
    }

    std::unique_ptr<SQLiteDB> db_;
    SQLiteDB::RecordList library_;
};

TEST_F(BatchImportTest, FirstImportStoresEveryFileAsItsUndoRecord) {
    // This record has no file name and is not stored, so five track rows and five state-0 rows
    // remain.
    library_.push_back(record({{"Filename", ""}, {"TrackTitle", "a stream"}, {"state", "0"}}));
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(
        raw().column("select Filename from track order by id"),
        (Strings{"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/d.mp3", "/music/e.mp3"}));
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 0"), 5);
    EXPECT_EQ(
        state0("/music/a.mp3", "TrackTitle || ',' || Genre || ',' || Year || ',' || AlbumArt"),
        "So What,Jazz,1959,1");
    // b's empty album artist and year are stored as NULL, not as empty text.
    EXPECT_EQ(state0("/music/b.mp3", "typeof(AlbumArtist) || ',' || typeof(Year)"), "null,null");
    // '7abc' is stored as 7.
    EXPECT_EQ(state0("/music/e.mp3", "TrackNumber"), "7");
}

TEST_F(BatchImportTest, SecondIdenticalImportWritesNothing) {
    ASSERT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    // The audit starts after the first import, so only the second write can land in it.
    startAudit();
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(audit(), Strings{});
}

TEST_F(BatchImportTest, OneChangedTagUpdatesOnlyThatRow) {
    ASSERT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    const std::string cId = raw().value("select id from track where Filename = '/music/c.mp3'");
    startAudit();
    library_[2].set("TrackTitle", "Blue in Green (take 2)");
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    // The change makes one update of c's state-0 row and no inserts.
    EXPECT_EQ(audit(), Strings{"update " + cId + " 0"});
    EXPECT_EQ(state0("/music/c.mp3", "TrackTitle"), "Blue in Green (take 2)");

    // The update stored the empty values as the insert did: importing the
    // same library once more finds nothing to write.
    EXPECT_EQ(state0("/music/c.mp3",
                     "typeof(AlbumTitle) || typeof(Genre) || typeof(Year) || typeof(AlbumArt)"),
              "nullnullnullnull");
    // Clears the update above, so the third import is checked on its own.
    raw().mustExec("DELETE FROM audit;");
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(audit(), Strings{});
}

TEST_F(BatchImportTest, AppliedTrackFreezesItsUndoRecord) {
    ASSERT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    // The apply worker stores the values it wrote into the player.
    ASSERT_EQ(db_->writeTrackInfo("/music/b.mp3", record({{"state", "1"},
                                                          {"TrackTitle", "Freddie Freeloader"},
                                                          {"AlbumArtist", "Miles Davis"},
                                                          {"Year", "1959"}})),
              SQLiteDB::kDone);
    startAudit();
    // The library now shows the cleaned values; the undo record keeps the
    // values from before the clean-up.
    library_[1].set("AlbumArtist", "Miles Davis");
    library_[1].set("Year", "1959");
    // The library now matches the applied values, yet nothing is written: with a state-1 row
    // present, the state-0 row stays as it was.
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(audit(), Strings{});
    EXPECT_EQ(state0("/music/b.mp3", "typeof(AlbumArtist) || ',' || typeof(Year)"), "null,null");
}

TEST_F(BatchImportTest, TrackRowWithoutUndoRecordGetsOne) {
    // A stored matched album made the file's track row with state 2 only.
    ASSERT_EQ(db_->writeTrackInfo("/music/c.mp3", record({{"state", "2"}, {"TrackTitle", "Id'd"}})),
              SQLiteDB::kDone);
    // The import adds c's state-0 row with the library's title.
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(state0("/music/c.mp3", "TrackTitle"), "Blue in Green");
    startAudit();
    // Once that row exists, a repeated import finds nothing to write.
    EXPECT_EQ(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(audit(), Strings{});
}

TEST_F(BatchImportTest, FailingRecordSkipsOnlyItself) {
    // The trigger aborts d's track insert. The write reports a failure, yet a, b, c and e are
    // still stored, four track rows and four track_info rows.
    raw().mustExec(
        "CREATE TRIGGER refuse_d BEFORE INSERT ON track WHEN NEW.Filename = '/music/d.mp3' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_NE(db_->writeTrackInfo(library_), SQLiteDB::kDone);
    EXPECT_EQ(raw().column("select Filename from track order by id"),
              (Strings{"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/e.mp3"}));
    EXPECT_EQ(raw().count("select count(*) from track_info"), 4);
}

}  // namespace
}  // namespace kvtest
