// The processing (8) and pending (16) bins, the artists of the library and
// the file names of an album.
#include "tests/library/db/db_fixture.h"
#include "tests/library/db/value_length_limit.h"

namespace kvtest {
namespace {

using Strings = std::vector<std::string>;

class BinsTest : public TrackDbTest {
protected:
    // Every test starts with four files, each with a state-0 row. /music/unknown.mp3 is never
    // written, so it has no track row.
    void SetUp() override {
        db_ = openDb();
        ASSERT_TRUE(db_->isOpen());
        for (const char* file : {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/d.mp3"})
            ASSERT_EQ(db_->writeTrackInfo(file, record({{"state", "0"}})), SQLiteDB::kDone);
    }
    // Lists each bin row as file:state, in the order the rows were inserted.
    Strings binRows() {
        return raw().column(
            "select t.Filename || ':' || p.state from processing_tracks p join track t on t.id = "
            "p.trackId order by p.rowid");
    }
    // Reads one bin through getProcessingTracks, expecting kDone, and returns the names as
    // std::strings; a limit of -1 takes all.
    Strings bin(int state, int limit) {
        juce::StringArray names;
        EXPECT_EQ(db_->getProcessingTracks(names, state, limit), SQLiteDB::kDone);
        Strings out;
        for (const auto& name : names) out.push_back(str(name));
        return out;
    }

    std::unique_ptr<SQLiteDB> db_;
};

// Adding a pending file twice returns kOk both times but keeps one row. A file without a track row
// returns kError.
TEST_F(BinsTest, PendingBinHoldsEachFileOnce) {
    EXPECT_EQ(db_->addProcessingTrack("/music/a.mp3"), SQLiteDB::kOk);
    EXPECT_EQ(db_->addProcessingTrack("/music/a.mp3"), SQLiteDB::kOk);
    EXPECT_EQ(db_->addProcessingTrack("/music/unknown.mp3"), SQLiteDB::kError);
    EXPECT_EQ(binRows(), Strings{"/music/a.mp3:16"});
}

// The trigger makes every bin insert fail, and the failure reaches the caller as kError.
TEST_F(BinsTest, PendingInsertThatFailsIsReportedAsFailure) {
    raw().mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON processing_tracks BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    EXPECT_EQ(db_->addProcessingTrack("/music/a.mp3"), SQLiteDB::kError);
    EXPECT_EQ(binRows(), Strings{});
}

// b is named twice, alongside an unknown file. The batch reports kError for the unknown one, yet a
// and b each get one processing row in first-seen order, and no row is made with a zero or
// negative id.
TEST_F(BinsTest, ProcessingBatchSkipsUnknownFilesAndDoubles) {
    SQLiteDB::RecordList dropped;
    for (const char* file : {"/music/b.mp3", "/music/unknown.mp3", "/music/a.mp3", "/music/b.mp3"})
        dropped.push_back(record({{"Filename", file}, {"TrackID", file}}));
    EXPECT_EQ(db_->addProcessingTracks(dropped), SQLiteDB::kError);  // one file was unknown
    EXPECT_EQ(binRows(), (Strings{"/music/b.mp3:8", "/music/a.mp3:8"}));
    EXPECT_EQ(raw().count("select count(*) from processing_tracks where trackId <= 0"), 0);

    // Drops the unknown file and adds c. Only c is new, so a and b keep their single rows.
    dropped.erase(dropped.begin() + 1);
    dropped.push_back(record({{"Filename", "/music/c.mp3"}}));
    EXPECT_EQ(db_->addProcessingTracks(dropped), SQLiteDB::kDone);
    EXPECT_EQ(binRows(), (Strings{"/music/b.mp3:8", "/music/a.mp3:8", "/music/c.mp3:8"}));
    EXPECT_EQ(db_->addProcessingTracks({}), SQLiteDB::kDone);
}

// Return codes by case: kDone when a processing row went, and kOk when the file has none (b is
// only pending; a on the second call). An unknown file gives kError.
TEST_F(BinsTest, RemovingOneFileTouchesOnlyTheProcessingBin) {
    ASSERT_EQ(db_->addProcessingTracks({record({{"Filename", "/music/a.mp3"}})}), SQLiteDB::kDone);
    ASSERT_EQ(db_->addProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);

    EXPECT_EQ(db_->removeProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);  // only pending
    EXPECT_EQ(db_->removeProcessingTrack("/music/unknown.mp3"), SQLiteDB::kError);
    EXPECT_EQ(db_->removeProcessingTrack("/music/a.mp3"), SQLiteDB::kDone);
    EXPECT_EQ(db_->removeProcessingTrack("/music/a.mp3"), SQLiteDB::kOk);
    EXPECT_EQ(binRows(), Strings{"/music/b.mp3:16"});
}

// The tick's removal of many files at once leaves the tables as removing
// them one by one would: only processing-bin rows go, a file named twice or
// not in the bin changes nothing, an unknown file fails without stopping
// the others.
TEST_F(BinsTest, RemovingManyFilesTouchesOnlyTheProcessingBin) {
    SQLiteDB::RecordList dropped;
    for (const char* file : {"/music/a.mp3", "/music/c.mp3", "/music/d.mp3"})
        dropped.push_back(record({{"Filename", file}}));
    ASSERT_EQ(db_->addProcessingTracks(dropped), SQLiteDB::kDone);
    ASSERT_EQ(db_->addProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);
    ASSERT_EQ(db_->addProcessingTrack("/music/c.mp3"), SQLiteDB::kOk);

    // Before this call a, c and d are in processing, with b and c pending. The batch removes the
    // processing rows of c and a, once each although c is named twice, and pending rows stay.
    EXPECT_EQ(db_->removeProcessingTracksByName(juce::StringArray{}), SQLiteDB::kDone);
    EXPECT_EQ(db_->removeProcessingTracksByName(juce::StringArray{"/music/c.mp3", "/music/b.mp3",
                                                                  "/music/c.mp3", "/music/a.mp3"}),
              SQLiteDB::kDone);
    EXPECT_EQ(binRows(), (Strings{"/music/d.mp3:8", "/music/b.mp3:16", "/music/c.mp3:16"}));

    // The unknown file makes the result kError, but d's processing row still goes.
    EXPECT_EQ(
        db_->removeProcessingTracksByName(juce::StringArray{"/music/unknown.mp3", "/music/d.mp3"}),
        SQLiteDB::kError);
    EXPECT_EQ(binRows(), (Strings{"/music/b.mp3:16", "/music/c.mp3:16"}));
}

// The end of a run moves every file it left to the pending bin at once;
// the tables end as the one-by-one move (remove, then add) leaves them.
TEST_F(BinsTest, MovingManyFilesToPendingEndsAsMovingThemOneByOne) {
    // Names a twice plus one unknown file, against bins holding a, b and d in processing and b
    // already pending.
    const juce::StringArray moved{"/music/a.mp3", "/music/b.mp3", "/music/unknown.mp3",
                                  "/music/a.mp3", "/music/c.mp3"};
    auto fill = [&](SQLiteDB& db) {
        SQLiteDB::RecordList dropped;
        for (const char* file : {"/music/a.mp3", "/music/b.mp3", "/music/d.mp3"})
            dropped.push_back(record({{"Filename", file}}));
        ASSERT_EQ(db.addProcessingTracks(dropped), SQLiteDB::kDone);
        ASSERT_EQ(db.addProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);  // pending already
    };
    fill(*db_);
    // One by one: a moves to pending; b loses its processing row and stays pending once; unknown
    // and the second a change nothing; c, which was not in processing, is still added to pending.
    for (const auto& file : moved) {
        db_->removeProcessingTrack(file);
        db_->addProcessingTrack(file);
    }
    const Strings oneByOne = binRows();
    // Empties both bins, so the batch starts from the same fill.
    ASSERT_EQ(db_->removeProcessingTracks(SQLiteDB::kProcessingBin), SQLiteDB::kDone);
    ASSERT_EQ(db_->removeProcessingTracks(SQLiteDB::kPendingBin), SQLiteDB::kDone);

    fill(*db_);
    EXPECT_EQ(db_->moveProcessingTracksToPending(moved), SQLiteDB::kError);  // one was unknown
    EXPECT_EQ(binRows(), oneByOne);
    EXPECT_EQ(oneByOne,
              (Strings{"/music/d.mp3:8", "/music/b.mp3:16", "/music/a.mp3:16", "/music/c.mp3:16"}));
    // d leaves the processing bin, and an empty list is kDone.
    EXPECT_EQ(db_->moveProcessingTracksToPending({"/music/d.mp3"}), SQLiteDB::kDone);
    EXPECT_EQ(db_->moveProcessingTracksToPending({}), SQLiteDB::kDone);
    EXPECT_EQ(bin(SQLiteDB::kProcessingBin, -1), Strings{});
}

TEST_F(BinsTest, BinOperationsTakeOnlyStates8And16) {
    ASSERT_EQ(db_->addProcessingTracks({record({{"Filename", "/music/a.mp3"}})}), SQLiteDB::kDone);
    ASSERT_EQ(db_->addProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);
    // Other states are refused by both the reader and the bulk remove; then 8 and 16 each clear
    // only their own bin.
    for (int state : {0, 4, 9, 32}) {
        juce::StringArray names{"kept"};
        EXPECT_EQ(db_->getProcessingTracks(names, state, -1), SQLiteDB::kError) << state;
        EXPECT_EQ(db_->removeProcessingTracks(state), SQLiteDB::kError) << state;
    }
    EXPECT_EQ(db_->removeProcessingTracks(SQLiteDB::kProcessingBin), SQLiteDB::kDone);
    EXPECT_EQ(binRows(), Strings{"/music/b.mp3:16"});
    EXPECT_EQ(db_->removeProcessingTracks(SQLiteDB::kPendingBin), SQLiteDB::kDone);
    EXPECT_EQ(binRows(), Strings{});
}

// Names come back in insertion order (c, a, d), cut at limit. A limit above the count returns all
// three.
TEST_F(BinsTest, GetProcessingTracksKeepsOrderAndLimit) {
    SQLiteDB::RecordList dropped;
    for (const char* file : {"/music/c.mp3", "/music/a.mp3", "/music/d.mp3"})
        dropped.push_back(record({{"Filename", file}}));
    ASSERT_EQ(db_->addProcessingTracks(dropped), SQLiteDB::kDone);
    ASSERT_EQ(db_->addProcessingTrack("/music/b.mp3"), SQLiteDB::kOk);

    EXPECT_EQ(bin(SQLiteDB::kProcessingBin, -1),
              (Strings{"/music/c.mp3", "/music/a.mp3", "/music/d.mp3"}));
    EXPECT_EQ(bin(SQLiteDB::kProcessingBin, 2), (Strings{"/music/c.mp3", "/music/a.mp3"}));
    EXPECT_EQ(bin(SQLiteDB::kProcessingBin, 20000).size(), 3u);
    EXPECT_EQ(bin(SQLiteDB::kPendingBin, -1), Strings{"/music/b.mp3"});

    juce::StringArray names{"old"};
    ASSERT_EQ(db_->getProcessingTracks(names, SQLiteDB::kPendingBin, 0), SQLiteDB::kDone);
    EXPECT_TRUE(names.isEmpty());  // cleared first
}

// Album artists come first, then the track artists not listed yet, each after the names already in
// the list. The expected order follows the rows' order, and 'zappa' is listed apart from 'Zappa'.
TEST_F(BinsTest, ArtistsAreListedOnceAlbumArtistsFirst) {
    struct Row {
        const char* file;
        const char* state;
        const char* albumArtist;
        const char* trackArtist;
    };
    const Row rows[] = {
        {"/music/a.mp3", "0", "Zappa", "Beefheart"},
        {"/music/b.mp3", "0", "", "Zappa"},         // empty text is a value like any other
        {"/music/c.mp3", "0", nullptr, "Mothers"},  // NULL is not
        {"/music/a.mp3", "1", "Adams", "Beefheart"},
        {"/music/d.mp3", "0", "Zappa", "zappa"},  // compared exactly
    };
    for (const auto& r : rows) {
        auto values = record({{"state", r.state}, {"TrackArtist", r.trackArtist}});
        // A null albumArtist leaves the key out, so c's row stores NULL.
        if (r.albumArtist != nullptr) values.set("AlbumArtist", r.albumArtist);
        ASSERT_EQ(db_->writeTrackInfo(r.file, values), SQLiteDB::kDone);
    }
    // writeTrackInfo stores an empty text as NULL; the one empty artist
    // the page can meet is one stored as text.
    raw().mustExec("UPDATE track_info SET AlbumArtist = '' WHERE TrackArtist = 'Zappa';");

    juce::StringArray names{"Already"};
    ASSERT_EQ(db_->getAllArtists(names), SQLiteDB::kDone);
    Strings listed;
    for (const auto& name : names) listed.push_back(str(name));
    // Zappa, '' and Adams are the album artists. Beefheart, Mothers and zappa are the track
    // artists not yet listed, and b's track artist Zappa is not repeated.
    EXPECT_EQ(listed, (Strings{"Already", "Zappa", "", "Adams", "Beefheart", "Mothers", "zappa"}));
}

TEST_F(BinsTest, ArtistsThatCannotBeReadAreReportedAsFailure) {
    ASSERT_EQ(db_->writeTrackInfo(
                  "/music/a.mp3",
                  record({{"state", "0"}, {"AlbumArtist", "Zappa"}, {"TrackArtist", "Beefheart"}})),
              SQLiteDB::kDone);
    // An album artist longer than a limited connection may handle: reading
    // the distinct album artists fails there, the track artists still come.
    raw().mustExec("UPDATE track_info SET AlbumArtist = '" + ValueLengthLimit::tooLong() + "';");
    // db_ is reopened while limit is alive. getAllArtists is then expected to fail with
    // SQLITE_TOOBIG and still list the track artist.
    ValueLengthLimit limit;
    db_ = openDb();
    juce::StringArray names;
    EXPECT_EQ(db_->getAllArtists(names), SQLITE_TOOBIG);
    EXPECT_TRUE(names.contains("Beefheart"));
}

// Album and artist must match exactly, so c (album 'blue') and a (artist 'Miles Davis') are left
// out. d's two rows give one name, b's state-2 row counts, and the sorted list replaces 'old'.
TEST_F(BinsTest, AlbumFileNamesAreUniqueAndSorted) {
    const struct {
        const char* file;
        const char* state;
        const char* album;
        const char* artist;
    } rows[] = {
        {"/music/d.mp3", "0", "Blue", "Miles"},       {"/music/d.mp3", "1", "Blue", "Miles"},
        {"/music/b.mp3", "2", "Blue", "Miles"},       {"/music/c.mp3", "0", "blue", "Miles"},
        {"/music/a.mp3", "0", "Blue", "Miles Davis"},
    };
    for (const auto& r : rows)
        ASSERT_EQ(
            db_->writeTrackInfo(
                r.file,
                record({{"state", r.state}, {"AlbumTitle", r.album}, {"TrackArtist", r.artist}})),
            SQLiteDB::kDone);
    juce::StringArray names{"old"};
    ASSERT_EQ(db_->getAlbumTrackFilenames("Blue", "Miles", names), SQLiteDB::kDone);
    EXPECT_EQ(names, (juce::StringArray{"/music/b.mp3", "/music/d.mp3"}));
}

}  // namespace
}  // namespace kvtest
