// Track values in one state: how record values are stored and read back,
// and the single-record reads and writes.
#include "tests/library/db/db_fixture.h"
#include "tests/library/db/value_length_limit.h"
#include "tests/support/damaged_database.h"

namespace kvtest {
namespace {

// Each test gets a freshly opened database and checks what SQLiteDB reports against what plain SQL
// finds in the tables.
class TrackValuesTest : public TrackDbTest {
protected:
    // An ASSERT here stops the test before its body if the database did not open.
    void SetUp() override {
        db_ = openDb();
        ASSERT_TRUE(db_->isOpen());
    }
    // Reads one expression from the track_info row of a file and state, joined to its track by
    // trackId. The file name is pasted between quotes, so it must not contain a quote. The
    // defaults read state 0 of /music/a.mp3, the file most tests write.
    std::string stored(const std::string& expression, const std::string& file = "/music/a.mp3",
                       int state = 0) {
        return raw().value("select " + expression +
                           " from track_info i join track t on t.id = i.trackId where t.Filename "
                           "= '" +
                           file + "' and i.state = " + std::to_string(state));
    }

    // Tests that damage the file or change the value limit reset this and open it again.
    std::unique_ptr<SQLiteDB> db_;
};

// One case of the table-driven test: the key written, how SQLite types and stores the value, and
// what the read returns as text.
struct StoredValueCase {
    const char* name;
    const char* key;
    const char* written;
    const char* storedType;  // typeof() of the column
    const char* storedValue;
    const char* readBack;
};

TEST_F(TrackValuesTest, ValuesAreStoredByColumnTypeAndReadBackAsText) {
    // Integer columns keep only a leading number ("12abc" becomes 12, "abc" becomes 0). An empty
    // value becomes NULL in either column type and reads back empty. A text column keeps digits as
    // text. A SQL NULL is expected to come back from stored() as the text NULL.
    const StoredValueCase cases[] = {
        {"integer", "TrackNumber", "7", "integer", "7", "7"},
        {"integer-with-junk", "Year", "12abc", "integer", "12", "12"},
        {"no-leading-number", "DiskNumber", "abc", "integer", "0", "0"},
        {"negative", "TrackCount", "-3", "integer", "-3", "-3"},
        {"past-32-bits", "Size", "5000000000", "integer", "5000000000", "5000000000"},
        {"empty-integer-is-left-out", "DisksInSet", "", "null", "NULL", ""},
        {"empty-text-is-null", "AlbumTitle", "", "null", "NULL", ""},
        {"text", "TrackTitle", "Blue in Green", "text", "Blue in Green", "Blue in Green"},
        {"digits-in-a-text-column", "BitRate", "320", "text", "320", "320"},
        {"quotes-stay-literal", "TrackArtist", "O'Brien \"Big\"", "text", "O'Brien \"Big\"",
         "O'Brien \"Big\""},
        {"utf8", "AlbumArtist", "Sigur R\xc3\xb3s", "text", "Sigur R\xc3\xb3s", "Sigur R\xc3\xb3s"},
        {"genre-2-goes-to-genre", "Genre_2", "Jazz", "text", "Jazz", "Jazz"},
    };
    // "state" picks which of the file's track_info rows is written. Every case goes into this one
    // record.
    juce::StringPairArray values = record({{"state", "0"}});
    // fromUTF8 keeps the utf8 case's two-byte sequence as one character on its way to the
    // database.
    for (const auto& c : cases) values.set(c.key, juce::String::fromUTF8(c.written));
    // No track row exists yet for the file, so this write also makes one.
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", values), SQLiteDB::kDone);

    juce::StringPairArray row;
    ASSERT_EQ(db_->getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kRow);
    for (const auto& c : cases) {
        // Genre_2 has no column of its own; its value is looked for in Genre.
        const std::string column = std::string(c.key) == "Genre_2" ? "Genre" : c.key;
        EXPECT_EQ(stored("typeof(i." + column + ")"), c.storedType) << c.name;
        EXPECT_EQ(stored("i." + column), c.storedValue) << c.name;
        // The read-back key is the key written, so Genre_2 reads back as Genre_2, and no Genre key
        // appears.
        EXPECT_EQ(str(row[c.key]), c.readBack) << c.name;
    }
    EXPECT_FALSE(row.getAllKeys().contains("Genre"));
    // The read gives the row's trackId and state but not the track's Filename.
    EXPECT_FALSE(row.containsKey("Filename"));
    EXPECT_EQ(str(row["trackId"]), raw().value("select id from track"));
    EXPECT_EQ(str(row["state"]), "0");
    // 28 keys, the same column count that the last test takes from the table itself.
    EXPECT_EQ(row.size(), 28);  // one key per column
}

// Three outcomes. An unknown file gives kNotFound, and a known file without that state gives
// kDone. When both match, the result is kRow.
TEST_F(TrackValuesTest, ReadByFileNameTellsMissingFileFromMissingState) {
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"}, {"TrackTitle", "A"}})),
              SQLiteDB::kDone);
    // The row starts with a stale key, to show that each miss leaves it empty.
    juce::StringPairArray row = record({{"stale", "x"}});
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/music/unknown.mp3", 0), SQLiteDB::kNotFound);
    EXPECT_EQ(row.size(), 0);
    // Put back because the previous call emptied the row.
    row.set("stale", "x");
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/music/a.mp3", 1), SQLiteDB::kDone);
    EXPECT_EQ(row.size(), 0);
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kRow);
    EXPECT_EQ(str(row["TrackTitle"]), "A");
    // File names are compared exactly.
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/MUSIC/A.mp3", 0), SQLiteDB::kNotFound);
}

// A damaged file says nothing about a track: a read fails (it is not "no
// such track"), and a write adds no second row for a file that may have one.
TEST_F(TrackValuesTest, ADamagedFileFailsReadsAndWritesRatherThanCallTheTrackMissing) {
    // Captures the log so logLines can count the error line that the failing lookup writes.
    captureLog();
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"}, {"TrackTitle", "A"}})),
              SQLiteDB::kDone);
    // The handle is closed first, so the damage reaches the file on disk and the reopen sees it.
    db_.reset();
    ASSERT_TRUE(damageSqliteTables(dbPath()));
    db_ = openDb();
    // Opening still succeeds; only the statements on the damaged tables fail.
    ASSERT_TRUE(db_->isOpen());
    juce::StringPairArray row;
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kError);
    // An unknown file also gives kError here, not kNotFound.
    EXPECT_EQ(db_->getTrackInfoByFilename(row, "/music/unknown.mp3", 0), SQLiteDB::kError);
    EXPECT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "1"}})), SQLiteDB::kError);
    EXPECT_NE(db_->writeTrackInfo(SQLiteDB::RecordList{record({{"Filename", "/music/a.mp3"}})}),
              SQLiteDB::kDone);
    // At least one line at level 3 names the failing track-id lookup and SQLite's own message.
    EXPECT_GE(logLines(3, "SQLiteDB::_getTrackId: error executing sql: select id from track "
                          "where Filename = ?. database disk image is malformed"),
              1);
}

TEST_F(TrackValuesTest, WriteByFileNameMakesTheTrackRowOnce) {
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "1"}, {"TrackTitle", "A"}})),
              SQLiteDB::kDone);
    // A second state of the same file reuses the track row made by the first write.
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"}, {"TrackTitle", "B"}})),
              SQLiteDB::kDone);
    EXPECT_EQ(raw().count("select count(*) from track"), 1);
    // Each row becomes one string; ordering by state puts "0B" before "1A".
    EXPECT_EQ(raw().column("select state || TrackTitle from track_info order by state"),
              (std::vector<std::string>{"0B", "1A"}));
    // An empty file name is refused and makes no track row.
    EXPECT_EQ(db_->writeTrackInfo("", record({{"state", "1"}})), SQLiteDB::kError);
    EXPECT_EQ(raw().count("select count(*) from track"), 1);
}

TEST_F(TrackValuesTest, WriteByTrackIdNeedsAnExistingTrackRow) {
    // No track row has id 42, so no track_info row is written.
    EXPECT_EQ(db_->writeTrackInfo(42, record({{"state", "0"}, {"TrackTitle", "A"}})),
              SQLiteDB::kError);
    EXPECT_EQ(raw().count("select count(*) from track_info"), 0);
}

TEST_F(TrackValuesTest, SecondWriteOfAStateUpdatesItsRow) {
    // A record without "state" stands for state 0, so it too is written
    // into the one row of that state.
    const juce::StringPairArray writes[] = {
        record({{"state", "0"}, {"TrackTitle", "First"}, {"Year", "1999"}}),
        record({{"TrackTitle", "Second"}}),
        record({{"state", "0"}, {"TrackTitle", "Third"}}),
    };
    // Each of the three writes must succeed.
    for (const auto& values : writes)
        ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", values), SQLiteDB::kDone);
    EXPECT_EQ(raw().count("select count(*) from track_info"), 1);
    // Year survives from the first write because the later records do not carry it. An update
    // changes only the columns named in the record.
    EXPECT_EQ(stored("i.TrackTitle || ',' || i.Year"), "Third,1999");
}

TEST_F(TrackValuesTest, UpdateStoresEmptyValuesAsNull) {
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"},
                                                          {"Year", "1999"},
                                                          {"AlbumTitle", "Blue"},
                                                          {"TrackTitle", "One"}})),
              SQLiteDB::kDone);
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3",
                                  record({{"state", "0"}, {"Year", ""}, {"AlbumTitle", ""}})),
              SQLiteDB::kDone);
    // Year and AlbumTitle are now NULL, while TrackTitle, absent from the second record, stays
    // "One".
    EXPECT_EQ(stored("typeof(i.Year) || ',' || typeof(i.AlbumTitle) || ',' || i.TrackTitle"),
              "null,null,One");
}

// A value that cannot be bound writes nothing: neither the values before
// it nor NULL in place of the ones that were not bound.
TEST_F(TrackValuesTest, FailedBindWritesNothing) {
    ValueLengthLimit limit;
    // The database is opened again after the limit is set up, so the new handle works under it.
    db_ = openDb();
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"},
                                                          {"TrackTitle", "One"},
                                                          {"AlbumTitle", "Blue"},
                                                          {"Year", "1999"}})),
              SQLiteDB::kDone);

    // A value that the limit refuses to bind; the write then returns SQLITE_TOOBIG rather than
    // kError.
    const std::string tooLong = ValueLengthLimit::tooLong();
    const auto failing = [&](const char* title) {
        return record({{"state", "0"},
                       {"TrackTitle", title},
                       {"AlbumTitle", tooLong.c_str()},
                       {"Year", "2000"}});
    };
    EXPECT_EQ(db_->writeTrackInfo("/music/a.mp3", failing("Two")), SQLITE_TOOBIG);  // update
    // "Two" is bound before the failing value, yet the old row stays as it was.
    EXPECT_EQ(stored("i.TrackTitle || ',' || i.AlbumTitle || ',' || i.Year"), "One,Blue,1999");

    EXPECT_EQ(db_->writeTrackInfo("/music/b.mp3", failing("New")), SQLITE_TOOBIG);  // insert
    // On the insert path for a new file, no row is added either.
    EXPECT_EQ(raw().count("select count(*) from track_info"), 1);
}

TEST_F(TrackValuesTest, UpdateNeverMovesTheRow) {
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", record({{"state", "0"}, {"TrackTitle", "A"}})),
              SQLiteDB::kDone);
    // The first row's id and trackId are kept, to check later that neither moves.
    const std::string rowId = stored("i.id");
    const std::string trackId = stored("i.trackId");

    // A record read back carries the row's "id", "trackId" and "state";
    // written as state 1 it makes a new row and leaves the first alone.
    juce::StringPairArray row;
    ASSERT_EQ(db_->getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kRow);
    row.set("state", "1");
    row.set("TrackTitle", "Applied");
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", row), SQLiteDB::kDone);
    // The row still carries the state 0 row's "id". That id is not reused: the state 1 row gets
    // the next one, rowId + 1, and the state 0 row keeps "A".
    ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", row), SQLiteDB::kDone);  // now an update
    EXPECT_EQ(raw().column("select id || ',' || trackId || ',' || state || ',' || TrackTitle from "
                           "track_info order by state"),
              (std::vector<std::string>{
                  rowId + "," + trackId + ",0,A",
                  std::to_string(std::stoi(rowId) + 1) + "," + trackId + ",1,Applied"}));

    // The clean-up controller's records carry the file path in "TrackID".
    ASSERT_EQ(db_->writeTrackInfo(
                  "/music/a.mp3",
                  record({{"TrackID", "/music/a.mp3"}, {"state", "1"}, {"TrackTitle", "Again"}})),
              SQLiteDB::kDone);
    // A path in "TrackID" leaves the row's trackId as it was.
    EXPECT_EQ(stored("i.trackId || ',' || i.TrackTitle", "/music/a.mp3", 1), trackId + ",Again");
}

TEST_F(TrackValuesTest, OnlyTheTablesOwnColumnsAreWritten) {
    // A key shaped like SQL; it is set as a key, not as a value.
    const char* const hostile = "TrackTitle\"=1; DROP TABLE track; --";
    juce::StringPairArray values = record({{"state", "0"},
                                           {"tracktitle", "Case-blind key"},
                                           {"NotAColumn", "ignored"},
                                           {"Filename", "/elsewhere.mp3"}});
    values.set(hostile, "x");
    // Both the insert path and the update path must drop every key that is not a column.
    for (int write = 0; write < 2; ++write) {  // the insert, then the update
        ASSERT_EQ(db_->writeTrackInfo("/music/a.mp3", values), SQLiteDB::kDone) << write;
        EXPECT_EQ(stored("i.TrackTitle"), "Case-blind key") << write;
    }
    // The "Filename" key does not rename the track.
    EXPECT_EQ(raw().column("select Filename from track"),
              (std::vector<std::string>{"/music/a.mp3"}));
    // No key added a column to the table.
    EXPECT_EQ(raw().columns("track_info").size(), 28u);
}

}  // namespace
}  // namespace kvtest
