// Matched albums: storing, reading back, storing again and removing, and
// the failure cases of each operation.
#include "tests/library/db/db_fixture.h"
#include "tests/library/db/value_length_limit.h"

namespace kvtest {
namespace {

using Strings = std::vector<std::string>;

// Each test starts with the user's two files imported in state 0, plus a state-1 row for a.mp3.
// That leaves the counts track 2, state 0 two and state 1 one before any album is stored.
class MatchedAlbumsTest : public TrackDbTest {
protected:
    void SetUp() override {
        db_ = openDb();
        ASSERT_TRUE(db_->isOpen());
        // The user's two files, imported, one of them already cleaned.
        for (const char* file : {"/music/a.mp3", "/music/b.mp3"})
            ASSERT_EQ(db_->writeTrackInfo(file, record({{"state", "0"}, {"TrackTitle", "old"}})),
                      SQLiteDB::kDone);
        // The state-1 write adds a row beside a.mp3's state-0 row rather than replacing it. The
        // removal test below expects track_info to read a:0, b:0, a:1 in that order.
        ASSERT_EQ(
            db_->writeTrackInfo("/music/a.mp3", record({{"state", "1"}, {"TrackTitle", "new"}})),
            SQLiteDB::kDone);
    }

    // Match id "12": two user files and one track that is not among them.
    static MatchedAlbumRecord blueAlbum() {
        MatchedAlbumRecord album;
        // Album values: Genre_2 has no album column and so is not read back. The empty DisksInSet
        // is read back as empty.
        album.album = record({{"AlbumTitle", "Kind of Blue"},
                              {"AlbumArtist", "Miles Davis"},
                              {"Genre_2", "Jazz"},  // an album value without a column
                              {"TrackCount", "3"},
                              {"DisksInSet", ""},
                              {"matchId", "12"},
                              {"confidence", "100"}});
        // Two tracks use the fixture's files. The third has an empty Filename, so the store gives
        // it a generated track row whose name starts with "_genfn\" and the match id, as the first
        // test checks.
        album.tracks = {
            record({{"Filename", "/music/a.mp3"},
                    {"TrackID", "/music/a.mp3"},
                    {"TrackTitle", "So What"},
                    {"TrackNumber", "1"},
                    {"Genre_1", "Music"},  // not a column: not stored
                    {"Genre_2", "Jazz"},
                    {"TUID", "tuid-1"}}),
            record({{"Filename", "/music/b.mp3"},
                    {"TrackID", "/music/b.mp3"},
                    {"TrackTitle", "Freddie Freeloader"},
                    {"TrackNumber", "2"},
                    {"Genre_2", ""}}),
            record({{"Filename", ""},
                    {"TrackTitle", "Blue in Green"},
                    {"TrackNumber", "3"},
                    {"DiskNumber", "1"},
                    {"Genre_2", "Jazz"}}),
        };
        return album;
    }
    // Looks up the album row of a match id. -1 means no album row has it, which the removal tests
    // use to check that an album is gone.
    int albumId(const std::string& matchId = "12") {
        const std::string id =
            raw().value("select id from album where matchId = '" + matchId + "'");
        return id.empty() ? -1 : std::stoi(id);
    }
    // The files of an album's tracks in album_tracks insertion order, which is the order of the
    // album's track list.
    Strings albumTrackFiles(int id) {
        return raw().column(
            "select t.Filename from album_tracks a join track t on t.id = a.trackId where "
            "a.albumId = " +
            std::to_string(id) + " order by a.rowid");
    }
    // Row counts of the album tables, the track table, and track_info per state. An album's
    // matched values sit in state-2 rows; the user's own rows are in states 0 and 1.
    struct Counts {
        std::int64_t album, albumTracks, albumMatches, track, state2, state0, state1;
        // Equality and printing let EXPECT_EQ compare two Counts and show every field when they
        // differ.
        bool operator==(const Counts& o) const {
            return album == o.album && albumTracks == o.albumTracks &&
                   albumMatches == o.albumMatches && track == o.track && state2 == o.state2 &&
                   state0 == o.state0 && state1 == o.state1;
        }
        friend std::ostream& operator<<(std::ostream& out, const Counts& c) {
            return out << "album " << c.album << ", album_tracks " << c.albumTracks
                       << ", album_matches " << c.albumMatches << ", track " << c.track
                       << ", state 2/0/1 " << c.state2 << "/" << c.state0 << "/" << c.state1;
        }
    };
    Counts counts() {
        auto n = [&](const char* sql) { return raw().count(sql); };
        // Each call opens the raw connection on first use, so counts() works before any test has
        // touched raw().
        return {n("select count(*) from album"),
                n("select count(*) from album_tracks"),
                n("select count(*) from album_matches"),
                n("select count(*) from track"),
                n("select count(*) from track_info where state = 2"),
                n("select count(*) from track_info where state = 0"),
                n("select count(*) from track_info where state = 1")};
    }

    std::unique_ptr<SQLiteDB> db_;
};

TEST_F(MatchedAlbumsTest, StoredAlbumReadsBackWhole) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    // Counts{1, 3, 1, 3, 3, 2, 1}: one album, three album_tracks and one match mark. The track
    // table has 3 rows, the two user files plus one generated. There are three state-2 rows, one
    // per track, and the fixture's two state-0 rows and one state-1 row are untouched.
    EXPECT_EQ(counts(), (Counts{1, 3, 1, 3, 3, 2, 1}));
    const int id = albumId();
    const Strings files = albumTrackFiles(id);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], "/music/a.mp3");
    EXPECT_EQ(files[1], "/music/b.mp3");
    // rfind with start 0 can only match at position 0, so this is a prefix check on the generated
    // name.
    EXPECT_EQ(files[2].rfind("_genfn\\12\\", 0), 0u) << files[2];

    std::vector<int> ids;
    ASSERT_EQ(db_->getMatchedAlbumIds(ids), SQLiteDB::kDone);
    EXPECT_EQ(ids, std::vector<int>{id});

    MatchedAlbumRecord read;
    ASSERT_EQ(db_->getAlbumInfo(id, read), SQLiteDB::kDone);
    // The read album holds its row id and its column values in this order. DiskNumber appears
    // though it was never given, and Genre_2, which has no column, does not.
    EXPECT_EQ(read.album.getAllKeys(),
              (juce::StringArray{"id", "AlbumArtist", "AlbumTitle", "TrackCount", "DiskNumber",
                                 "DisksInSet", "confidence", "matchId"}));
    EXPECT_EQ(str(read.album["id"]), std::to_string(id));
    EXPECT_EQ(str(read.album["AlbumTitle"]), "Kind of Blue");
    EXPECT_EQ(str(read.album["confidence"]), "100");
    EXPECT_EQ(str(read.album["matchId"]), "12");
    EXPECT_EQ(str(read.album["DisksInSet"]), "");
    // A stored confidence of "100" reads back at level 2, matching the mapping tested at the end
    // of this file.
    EXPECT_EQ(levelForConfidence(read.album["confidence"]), 2);

    ASSERT_EQ(read.tracks.size(), 3u);
    const char* const titles[] = {"So What", "Freddie Freeloader", "Blue in Green"};
    const char* const genres[] = {"Jazz", "", "Jazz"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& track = read.tracks[i];
        EXPECT_EQ(str(track["TrackTitle"]), titles[i]) << i;
        EXPECT_EQ(str(track["Genre_2"]), genres[i]) << i;
        // Genre_2 comes back under its own name, with no plain Genre key beside it.
        EXPECT_FALSE(track.getAllKeys().contains("Genre")) << i;
        // Every read track carries state 2, the state of the album's matched rows, whatever state
        // its record had when stored.
        EXPECT_EQ(str(track["state"]), "2") << i;
        EXPECT_FALSE(track.containsKey("Genre_1")) << i;
    }
    EXPECT_EQ(str(read.tracks[0]["Filename"]), "/music/a.mp3");
    EXPECT_EQ(str(read.tracks[0]["TUID"]), "tuid-1");
    // trackId is the id of the user's file in the track table, not an id of the matched row.
    EXPECT_EQ(str(read.tracks[0]["trackId"]),
              raw().value("select id from track where Filename = '/music/a.mp3'"));
    // The generated track reads back without a Filename key, so callers never see its generated
    // name.
    EXPECT_FALSE(read.tracks[2].containsKey("Filename"));  // generated names stay inside
}

TEST_F(MatchedAlbumsTest, StoringAgainUpdatesInPlace) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    const Counts before = counts();
    const int id = albumId();
    const Strings files = albumTrackFiles(id);

    // Storing the same match id again must reuse the album row, its album_tracks rows and its
    // state-2 rows, changing only their values.
    auto merged = blueAlbum();
    merged.album.set("confidence", "50");
    merged.album.set("AlbumArtist", "");  // empty values do not clear stored ones
    merged.tracks[2].set("Composer", "Evans");
    ASSERT_EQ(db_->writeAlbumInfo(merged), SQLiteDB::kDone);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(albumId(), id);
    EXPECT_EQ(albumTrackFiles(id), files);
    // confidence moved from 100 to 50, while the empty AlbumArtist left the stored artist in
    // place.
    EXPECT_EQ(raw().value("select confidence || ',' || AlbumArtist from album"), "50,Miles Davis");
    // A value added to the generated track lands on that track's state-2 row.
    EXPECT_EQ(raw().value("select Composer from track_info where state = 2 and TrackTitle = 'Blue "
                          "in Green'"),
              "Evans");

    // Records read back carry the rows' own "id", "trackId" and "state";
    // storing them again changes no row count either.
    MatchedAlbumRecord read;
    // A record read back carries its rows' own id, trackId and state. Storing it again must still
    // match the existing rows rather than add new ones.
    ASSERT_EQ(db_->getAlbumInfo(id, read), SQLiteDB::kDone);
    ASSERT_EQ(db_->writeAlbumInfo(read), SQLiteDB::kDone);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(albumTrackFiles(id), files);
}

TEST_F(MatchedAlbumsTest, RemovingKeepsTheUsersRows) {
    // Album 13 has one track, on a new file, so storing it adds a track row and a state-2 row for
    // other.mp3.
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    auto other = blueAlbum();
    other.album.set("matchId", "13");
    other.tracks.resize(1);
    other.tracks[0].set("Filename", "/music/other.mp3");
    ASSERT_EQ(db_->writeAlbumInfo(other), SQLiteDB::kDone);

    EXPECT_EQ(db_->removeMatchedAlbum("12"), SQLiteDB::kDone);
    EXPECT_EQ(albumId("12"), -1);
    // Removing album 12 leaves every user file's track row, including other.mp3, which only album
    // 13 lists. Only the generated track row of album 12 goes.
    EXPECT_EQ(raw().column("select Filename from track order by id"),
              (Strings{"/music/a.mp3", "/music/b.mp3", "/music/other.mp3"}));
    // Album 12's three state-2 rows go; the user's rows and album 13's row for other.mp3 stay.
    EXPECT_EQ(
        raw().column("select t.Filename || ':' || i.state from track_info i join track t on "
                     "t.id = i.trackId order by i.id"),
        (Strings{"/music/a.mp3:0", "/music/b.mp3:0", "/music/a.mp3:1", "/music/other.mp3:2"}));
    EXPECT_EQ(raw().count("select count(*) from album_tracks"), 1);
    EXPECT_EQ(raw().count("select count(*) from album_matches"), 1);

    // An unknown match id is still kDone and leaves the remaining album alone.
    EXPECT_EQ(db_->removeMatchedAlbum("no such album"), SQLiteDB::kDone);
    EXPECT_EQ(raw().count("select count(*) from album"), 1);
}

TEST_F(MatchedAlbumsTest, RemovingKeepsUserFilesThatLookLikeGeneratedNames) {
    // "_" is a LIKE wildcard and LIKE ignores case: neither may pick these.
    auto album = blueAlbum();
    album.tracks[0].set("Filename", "/genfn/a.mp3");
    album.tracks[1].set("Filename", "_GENFN\\12\\b.mp3");
    ASSERT_EQ(db_->writeAlbumInfo(album), SQLiteDB::kDone);
    ASSERT_EQ(db_->removeMatchedAlbum("12"), SQLiteDB::kDone);
    // Both user files keep their track rows after the removal, although one starts with "/genfn"
    // and the other matches the prefix except for case.
    EXPECT_EQ(raw().count("select count(*) from track where Filename in ('/genfn/a.mp3', "
                          "'_GENFN\\12\\b.mp3')"),
              2);
    // The generated row of the third track went.
    EXPECT_EQ(raw().count("select count(*) from track where substr(Filename, 1, 7) = '_genfn\\'"),
              0);
}

TEST_F(MatchedAlbumsTest, FailedBindLeavesTheStoredAlbumAlone) {
    // The limit object exists before db_ is reopened, so the database under test is opened while
    // it is in place.
    ValueLengthLimit limit;
    db_ = openDb();
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    const Counts before = counts();
    const auto storedAlbum = [&] {
        return raw().value(
            "select AlbumTitle || ',' || AlbumArtist || ',' || TrackCount || ',' || confidence "
            "from album");
    };
    ASSERT_EQ(storedAlbum(), "Kind of Blue,Miles Davis,3,100");

    // The artist's bind fails: the title before it and the values after it
    // must not be written either, nor may the unbound ones become NULL.
    auto merged = blueAlbum();
    merged.album.set("AlbumTitle", "Changed");
    merged.album.set("AlbumArtist", juce::String(ValueLengthLimit::tooLong()));
    merged.album.set("TrackCount", "9");
    merged.album.set("confidence", "50");
    merged.tracks[0].set("TrackTitle", "Changed too");
    // The result is SQLite's own code for an over-long value, not the generic kError.
    EXPECT_EQ(db_->writeAlbumInfo(merged), SQLITE_TOOBIG);
    EXPECT_EQ(storedAlbum(), "Kind of Blue,Miles Davis,3,100");
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(raw().count("select count(*) from track_info where TrackTitle = 'Changed too'"), 0);
}

TEST_F(MatchedAlbumsTest, TrackValuesThatCannotBeStoredAreReported) {
    ValueLengthLimit limit;
    db_ = openDb();
    auto album = blueAlbum();
    // An over-long title on the second track's values makes the whole store report kError, while
    // the album and its other tracks are still written.
    album.tracks[1].set("TrackTitle", juce::String(ValueLengthLimit::tooLong()));
    EXPECT_EQ(db_->writeAlbumInfo(album), SQLiteDB::kError);
    // The other tracks are stored and read back; the failed one keeps its
    // place in the album's track list.
    EXPECT_EQ(albumTrackFiles(albumId()).size(), 3u);
    MatchedAlbumRecord read;
    ASSERT_EQ(db_->getAlbumInfo(albumId(), read), SQLiteDB::kDone);
    // The failed track keeps its album_tracks entry but has no matched values to read, so reading
    // skips it, as in the test with a deleted state-2 row.
    ASSERT_EQ(read.tracks.size(), 2u);
    EXPECT_EQ(str(read.tracks[0]["TrackTitle"]), "So What");
    EXPECT_EQ(str(read.tracks[1]["TrackTitle"]), "Blue in Green");
}

// Two generated tracks alike except for DiskNumber must get different generated names, and read
// back in disc order.
TEST_F(MatchedAlbumsTest, EqualNumbersAndTitlesOnTwoDiscsStayApart) {
    MatchedAlbumRecord album;
    album.album = record({{"AlbumTitle", "Live"}, {"matchId", "7"}, {"confidence", "50"}});
    for (const char* disc : {"1", "2"})
        album.tracks.push_back(record({{"Filename", ""},
                                       {"TrackNumber", "1"},
                                       {"TrackTitle", "Intro"},
                                       {"DiskNumber", disc}}));
    ASSERT_EQ(db_->writeAlbumInfo(album), SQLiteDB::kDone);
    const Strings files = albumTrackFiles(albumId("7"));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);

    MatchedAlbumRecord read;
    ASSERT_EQ(db_->getAlbumInfo(albumId("7"), read), SQLiteDB::kDone);
    ASSERT_EQ(read.tracks.size(), 2u);
    EXPECT_EQ(str(read.tracks[0]["DiskNumber"]), "1");
    EXPECT_EQ(str(read.tracks[1]["DiskNumber"]), "2");
}

TEST_F(MatchedAlbumsTest, TracksDroppedFromTheAlbumTakeTheirGeneratedRowsAlong) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    auto shorter = blueAlbum();
    // Storing again without the third track drops its album_tracks entry, its generated track row
    // and its state-2 row, leaving two of each for a.mp3 and b.mp3.
    shorter.tracks.pop_back();
    ASSERT_EQ(db_->writeAlbumInfo(shorter), SQLiteDB::kDone);
    EXPECT_EQ(albumTrackFiles(albumId()), (Strings{"/music/a.mp3", "/music/b.mp3"}));
    EXPECT_EQ(raw().count("select count(*) from track where Filename like '%genfn%'"), 0);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 2"), 2);
}

// Album 13 lists a.mp3 too, so a.mp3 has two state-2 rows, one per album. Removing 12 must leave
// 13's row and track; removing 13 then leaves no state-2 row.
TEST_F(MatchedAlbumsTest, AFileSharedByTwoAlbumsKeepsItsMatchedRowWhileEitherIsStored) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    auto other = blueAlbum();
    other.album.set("matchId", "13");
    other.tracks.resize(1);  // /music/a.mp3 again
    ASSERT_EQ(db_->writeAlbumInfo(other), SQLiteDB::kDone);

    ASSERT_EQ(db_->removeMatchedAlbum("12"), SQLiteDB::kDone);
    MatchedAlbumRecord read;
    ASSERT_EQ(db_->getAlbumInfo(albumId("13"), read), SQLiteDB::kDone);
    ASSERT_EQ(read.tracks.size(), 1u) << "the other album lost its track";
    EXPECT_EQ(read.tracks[0]["Filename"], "/music/a.mp3");
    EXPECT_EQ(raw().column("select t.Filename from track_info i join track t on t.id = i.trackId "
                           "where i.state = 2"),
              (Strings{"/music/a.mp3"}));

    ASSERT_EQ(db_->removeMatchedAlbum("13"), SQLiteDB::kDone);
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 2"), 0);
}

// Rows written by hand give album 13 the same track ids as album 12, including the generated one.
// So the generated track row must outlive the removal of 12 and go only with 13, while the two
// user files' track rows stay throughout.
TEST_F(MatchedAlbumsTest, AGeneratedRowStaysWhileAnotherAlbumListsIt) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    const std::string generated =
        "select count(*) from track where substr(Filename, 1, 7) = '_genfn\\'";
    ASSERT_EQ(raw().count(generated), 1);
    // A second stored album (as an older file may hold) lists the generated
    // track and a user's file of the first one.
    raw().mustExec("insert into album (AlbumTitle, matchId) values ('Other', '13')");
    raw().mustExec("insert into album_tracks (albumId, trackId, infoId) select " +
                   std::to_string(albumId("13")) + ", trackId, 0 from album_tracks where albumId = " +
                   std::to_string(albumId("12")));
    raw().mustExec("insert into album_matches (albumId) values (" + std::to_string(albumId("13")) +
                   ")");

    ASSERT_EQ(db_->removeMatchedAlbum("12"), SQLiteDB::kDone);
    EXPECT_EQ(raw().count(generated), 1) << "the other album lost its generated track";
    ASSERT_EQ(db_->removeMatchedAlbum("13"), SQLiteDB::kDone);
    EXPECT_EQ(raw().count(generated), 0);
    EXPECT_EQ(raw().count("select count(*) from track where Filename like '/music/%'"), 2);
}

// a.mp3 carries different values on each album. After each album is stored twice there are still 4
// state-2 rows, 12's three plus 13's one, and each album reads back its own title and number.
TEST_F(MatchedAlbumsTest, TwoAlbumsThatShareAFileKeepTheirOwnMatchedValues) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    auto other = blueAlbum();
    other.album.set("matchId", "13");
    other.tracks.resize(1);  // /music/a.mp3 again, identified otherwise
    other.tracks[0].set("TrackTitle", "So What (Live)");
    other.tracks[0].set("TrackNumber", "4");
    ASSERT_EQ(db_->writeAlbumInfo(other), SQLiteDB::kDone);
    // Each album stored once more, as the controller does on every merge.
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    ASSERT_EQ(db_->writeAlbumInfo(other), SQLiteDB::kDone);

    MatchedAlbumRecord first;
    ASSERT_EQ(db_->getAlbumInfo(albumId("12"), first), SQLiteDB::kDone);
    ASSERT_EQ(first.tracks.size(), 3u);
    EXPECT_EQ(str(first.tracks[0]["TrackTitle"]), "So What");
    EXPECT_EQ(str(first.tracks[0]["TrackNumber"]), "1");
    MatchedAlbumRecord second;
    ASSERT_EQ(db_->getAlbumInfo(albumId("13"), second), SQLiteDB::kDone);
    ASSERT_EQ(second.tracks.size(), 1u);
    EXPECT_EQ(str(second.tracks[0]["TrackTitle"]), "So What (Live)");
    EXPECT_EQ(raw().count("select count(*) from track_info where state = 2"), 4)
        << "one row per album and track, none added by storing again";
}

// A file stored by an older version: its albums shared one state-2 row per
// file. Opening it gives every album its own row, with the values it had.
TEST_F(MatchedAlbumsTest, AnOlderFilesSharedMatchedRowsBecomeOnePerAlbum) {
    // db_ is closed first, so no SQLiteDB connection is open while the raw connection rewrites the
    // file.
    db_.reset();
    // Rebuilds album_tracks without its infoId column and leaves albums 1 and 2 sharing a single
    // state-2 row for a.mp3, the layout the test's opening comment describes.
    raw().mustExec(
        "DROP TABLE album_tracks; DROP INDEX IF EXISTS album_tracks_info_index;"
        "CREATE TABLE album_tracks ( albumId INTEGER, trackId INTEGER );"
        "CREATE INDEX album_tracks_index ON album_tracks ( albumId );"
        "DELETE FROM album; DELETE FROM album_matches; DELETE FROM track_info WHERE state = 2;"
        "INSERT INTO album (id, AlbumTitle, confidence, matchId) VALUES (1, 'Blue', 100, '12'), "
        "(2, 'Live', 50, '13');"
        "INSERT INTO album_matches VALUES (1), (2);"
        "INSERT INTO track_info (trackId, TrackTitle, state) SELECT id, 'Shared', 2 FROM track "
        "WHERE Filename = '/music/a.mp3';"
        "INSERT INTO album_tracks SELECT 1, id FROM track WHERE Filename = '/music/a.mp3';"
        "INSERT INTO album_tracks SELECT 2, id FROM track WHERE Filename = '/music/a.mp3';");
    // Reopening converts the file: each album's entry now points at its own matched row, so two
    // distinct infoIds.
    db_ = openDb();
    EXPECT_EQ(raw().count("select count(distinct infoId) from album_tracks"), 2);
    for (int id : {1, 2}) {
        MatchedAlbumRecord read;
        ASSERT_EQ(db_->getAlbumInfo(id, read), SQLiteDB::kDone);
        ASSERT_EQ(read.tracks.size(), 1u);
        EXPECT_EQ(str(read.tracks[0]["TrackTitle"]), "Shared");
    }
    MatchedAlbumRecord live;
    live.album = record({{"AlbumTitle", "Live"}, {"matchId", "13"}, {"confidence", "50"}});
    live.tracks = {record({{"Filename", "/music/a.mp3"}, {"TrackTitle", "Live one"}})};
    // Storing album 13 with a new title must change only 13's row; album 1 still reads "Shared".
    ASSERT_EQ(db_->writeAlbumInfo(live), SQLiteDB::kDone);
    MatchedAlbumRecord blue;
    ASSERT_EQ(db_->getAlbumInfo(1, blue), SQLiteDB::kDone);
    ASSERT_EQ(blue.tracks.size(), 1u);
    EXPECT_EQ(str(blue.tracks[0]["TrackTitle"]), "Shared");
}

TEST_F(MatchedAlbumsTest, AUserFileTheAlbumNoLongerListsLosesItsMatchedRow) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    auto other = blueAlbum();
    other.album.set("matchId", "13");
    // Album 13 lists only b.mp3.
    other.tracks = {blueAlbum().tracks[1]};  // /music/b.mp3 is on album 13 too
    ASSERT_EQ(db_->writeAlbumInfo(other), SQLiteDB::kDone);

    auto without = blueAlbum();
    without.tracks.erase(without.tracks.begin(), without.tracks.begin() + 2);  // a and b leave 12
    // a.mp3 and b.mp3 leave album 12. a's state-2 row goes because no album lists it, while b's
    // row stays for album 13. The generated track stays with the third track, and the user's three
    // state 0 and 1 rows are kept.
    ASSERT_EQ(db_->writeAlbumInfo(without), SQLiteDB::kDone);
    EXPECT_EQ(raw().column("select t.Filename from track_info i join track t on t.id = i.trackId "
                           "where i.state = 2 and t.Filename like '/music/%' order by t.Filename"),
              (Strings{"/music/b.mp3"}))
        << "a.mp3 is listed by no album; b.mp3 still by album 13";
    EXPECT_EQ(raw().count("select count(*) from track where Filename like '%genfn%'"), 1);
    EXPECT_EQ(raw().count("select count(*) from track_info where state in (0, 1)"), 3)
        << "the user's own rows stay";
}

TEST_F(MatchedAlbumsTest, TrackWithoutTrackRowIsLeftOutAndReported) {
    // The trigger refuses inserting broken.mp3 into the track table, so that track gets no track
    // id.
    raw().mustExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON track WHEN NEW.Filename = '/music/broken.mp3' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto album = blueAlbum();
    album.tracks[1].set("Filename", "/music/broken.mp3");
    // The store reports kError but keeps the album with its two other tracks. No row is written
    // with a non-positive track id, and the album is still marked matched.
    EXPECT_EQ(db_->writeAlbumInfo(album), SQLiteDB::kError);
    const int id = albumId();
    ASSERT_GT(id, 0);
    const Strings files = albumTrackFiles(id);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "/music/a.mp3");
    EXPECT_EQ(raw().count("select count(*) from album_tracks where trackId <= 0"), 0);
    EXPECT_EQ(raw().count("select count(*) from track_info where trackId <= 0"), 0);
    EXPECT_EQ(raw().count("select count(*) from album_matches"), 1);
}

TEST_F(MatchedAlbumsTest, MissingTrackValuesSkipOnlyThatTrack) {
    ASSERT_EQ(db_->writeAlbumInfo(blueAlbum()), SQLiteDB::kDone);
    // Deleting one track's state-2 row must make reading skip only that track, not fail the whole
    // album.
    raw().mustExec("DELETE FROM track_info WHERE state = 2 AND TrackTitle = 'Freddie Freeloader';");
    MatchedAlbumRecord read;
    ASSERT_EQ(db_->getAlbumInfo(albumId(), read), SQLiteDB::kDone);
    ASSERT_EQ(read.tracks.size(), 2u);
    EXPECT_EQ(str(read.tracks[0]["TrackTitle"]), "So What");
    EXPECT_EQ(str(read.tracks[1]["TrackTitle"]), "Blue in Green");
}

TEST_F(MatchedAlbumsTest, FailureCases) {
    // No match id: refused before anything is written.
    auto noMatchId = blueAlbum();
    noMatchId.album.remove("matchId");
    // Counts before any album: {0, 0, 0, 2, 0, 2, 1}. Both a removed and an empty match id must
    // leave them so.
    const Counts empty = counts();
    EXPECT_EQ(db_->writeAlbumInfo(noMatchId), SQLiteDB::kError);
    noMatchId.album.set("matchId", "");
    EXPECT_EQ(db_->writeAlbumInfo(noMatchId), SQLiteDB::kError);
    EXPECT_EQ(counts(), empty);

    // No tracks: the album row and its matched mark are stored.
    auto noTracks = blueAlbum();
    noTracks.tracks.clear();
    EXPECT_EQ(db_->writeAlbumInfo(noTracks), SQLiteDB::kDone);
    // With no tracks there are an album row and a match mark, but no album_tracks, no generated
    // track and no state-2 rows.
    EXPECT_EQ(counts(), (Counts{1, 0, 1, 2, 0, 2, 1}));

    // Reading an album without tracks fails, but fills the album record.
    MatchedAlbumRecord read;
    // Reading this album returns kError but has already filled the album values.
    EXPECT_EQ(db_->getAlbumInfo(albumId(), read), SQLiteDB::kError);
    EXPECT_EQ(str(read.album["matchId"]), "12");
    EXPECT_TRUE(read.tracks.empty());

    // An unknown album id is "done" with untouched outputs.
    MatchedAlbumRecord unknown;
    unknown.album = record({{"untouched", "yes"}});
    // An unknown id returns kDone and leaves the given record as it was, down to its size of 1.
    EXPECT_EQ(db_->getAlbumInfo(999, unknown), SQLiteDB::kDone);
    EXPECT_EQ(str(unknown.album["untouched"]), "yes");
    EXPECT_EQ(unknown.album.size(), 1);

    // Removing the album without tracks.
    EXPECT_EQ(db_->removeMatchedAlbum("12"), SQLiteDB::kDone);
    // Removing the trackless album brings every count back to the empty state.
    EXPECT_EQ(counts(), empty);
}

// Levels 2 and 1 map to confidences "100" and "50", and level 0 to an empty string. Going back,
// only an exact "100" gives 2: "100 " with a trailing space gives 1, like "50".
TEST(MatchedAlbumRecordTest, ConfidenceAndLevel) {
    EXPECT_EQ(confidenceForLevel(2), "100");
    EXPECT_EQ(confidenceForLevel(1), "50");
    EXPECT_EQ(confidenceForLevel(0), "");
    EXPECT_EQ(levelForConfidence("100"), 2);
    EXPECT_EQ(levelForConfidence("50"), 1);
    EXPECT_EQ(levelForConfidence("100 "), 1);
}

}  // namespace
}  // namespace kvtest
