// The database file: where it lives, its schema, opening failures and the
// conversions of version 1 and version 2 files.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "library/db/database_path.h"
#include "tests/library/db/db_fixture.h"
#include "utl/sys/boot_identity.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Current track_info columns in cid order: the first nineteen, up to state, are what a version 2
// file has, and the nine from Composer on are the ones conversion adds.
const Strings kTrackInfoColumns = {
    "id",          "trackId",    "AlbumTitle",   "AlbumArtist", "TrackTitle", "TrackArtist",
    "TrackNumber", "Genre",      "Year",         "AlbumArt",    "TUID",       "IntrnId",
    "LastAccess",  "TrackCount", "BitRate",      "DiskNumber",  "DisksInSet", "MissDataCnt",
    "state",       "Composer",   "ReleaseYear",  "Size",        "TotalTime",  "SampleRate",
    "Kind",        "TrackType",  "DateModified", "DateAdded"};

// track_info as the second schema version had it: the columns up to state.
const char* const kV2TrackInfo =
    "CREATE TABLE track ( id INTEGER PRIMARY KEY AUTOINCREMENT, Filename TEXT );"
    "CREATE TABLE track_info ( id INTEGER PRIMARY KEY AUTOINCREMENT, trackId INTEGER, AlbumTitle "
    "TEXT, AlbumArtist TEXT, TrackTitle TEXT, TrackArtist TEXT, TrackNumber INTEGER, Genre TEXT, "
    "Year INTEGER, AlbumArt INTEGER, TUID TEXT, IntrnId TEXT, LastAccess TEXT, TrackCount "
    "INTEGER, BitRate TEXT, DiskNumber INTEGER, DisksInSet INTEGER, MissDataCnt INTEGER, state "
    "INTEGER default 0 );"
    "INSERT INTO track VALUES (1, '/music/a.mp3'), (2, '/music/b.mp3');"
    "INSERT INTO track_info (trackId, AlbumTitle, TrackTitle, TrackNumber, Genre, state) VALUES "
    "(1, 'Blue', 'One', 1, 'Jazz', 0), (2, 'Blue', 'Two', 2, 'Jazz', 1);";

// The first schema version: one row per file, keyed by PKey.
const char* const kV1Tracks =
    "CREATE TABLE tracks ( PKey INTEGER PRIMARY KEY, Filename TEXT, AlbumTitle TEXT, TrackTitle "
    "TEXT, TrackNumber INTEGER, Genre_2 TEXT, is_gn_data INTEGER, CurBin INTEGER, InColl INTEGER, "
    "DiskSize INTEGER, Mood TEXT );";

// The statements that make the current schema, as the file format has them.
const char* const kSchemaStatements[] = {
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
    "CREATE TABLE IF NOT EXISTS album_tracks ( albumId INTEGER, trackId INTEGER, infoId INTEGER ) ",
    "CREATE TABLE IF NOT EXISTS album_matches ( albumId INTEGER )",
    "CREATE TABLE IF NOT EXISTS processing_tracks ( trackId INTEGER, state INTEGER )",
    "CREATE TABLE IF NOT EXISTS writing_tracks ( trackId INTEGER PRIMARY KEY )",
    "CREATE TABLE IF NOT EXISTS unreached_tracks ( trackId INTEGER PRIMARY KEY )",
    "CREATE TABLE IF NOT EXISTS write_order ( trackId INTEGER PRIMARY KEY, groupId INTEGER, "
    "position INTEGER, bootId TEXT )",
    "CREATE TABLE IF NOT EXISTS marked_tracks ( trackId INTEGER PRIMARY KEY )",
    "CREATE INDEX IF NOT EXISTS track_index ON track ( Filename );",
    "CREATE INDEX IF NOT EXISTS track_info_index ON track_info ( trackId , state );",
    "CREATE INDEX IF NOT EXISTS track_info_album_index ON track_info ( AlbumTitle , TrackArtist "
    ");",
    "CREATE INDEX IF NOT EXISTS album_tracks_index ON album_tracks ( albumId );",
    "CREATE INDEX IF NOT EXISTS processing_tracks_index ON processing_tracks ( trackId , state );",
    "CREATE INDEX IF NOT EXISTS album_tracks_info_index ON album_tracks ( infoId );",
};

// What sqlite_master keeps of a statement: without "IF NOT EXISTS" and
// without what follows the closing parenthesis.
std::string asStored(std::string sql) {
    // Each statement passed in must contain this phrase, since erase at a position of npos throws
    // std::out_of_range.
    const std::string ifNotExists = "IF NOT EXISTS ";
    sql.erase(sql.find(ifNotExists), ifNotExists.size());
    // Cutting after the last ')' drops the trailing space or ';' some statements carry, e.g. "...
    // ( infoId );" loses its ';'.
    return sql.substr(0, sql.rfind(')') + 1);
}

TEST_F(TrackDbTest, NewFileGetsFolderTablesAndIndexes) {
    // The database folder does not exist yet, so opening has to create the folder as well as the
    // file.
    ASSERT_FALSE(fs::exists(fs::path(dbPath()).parent_path()));
    auto db = openDb();
    ASSERT_TRUE(db->isOpen());
    EXPECT_TRUE(fs::is_regular_file(dbPath()));

    // The like pattern leaves out SQLite's internal tables, such as the one AUTOINCREMENT creates,
    // so only the schema's own tables are compared.
    EXPECT_EQ(raw().column("select name from sqlite_master where type='table' and name not like "
                           "'sqlite_%' order by name"),
              (Strings{"album", "album_matches", "album_tracks", "cover_art", "marked_tracks",
                       "processing_tracks", "track", "track_info", "unreached_tracks",
                       "write_order", "writing_tracks"}));
    // Each index is listed as name:table, so an index built on the wrong table fails the check as
    // well.
    EXPECT_EQ(raw().column("select name || ':' || tbl_name from sqlite_master where type='index' "
                           "order by name"),
              (Strings{"album_tracks_index:album_tracks", "album_tracks_info_index:album_tracks",
                       "processing_tracks_index:processing_tracks", "track_index:track",
                       "track_info_album_index:track_info", "track_info_index:track_info"}));
    // Column order in the composite index decides which lookups can use it: trackId first, then
    // state.
    EXPECT_EQ(raw().column("select name from pragma_index_info('track_info_index') order by seqno"),
              (Strings{"trackId", "state"}));
    EXPECT_EQ(raw().columns("track_info"), kTrackInfoColumns);
    EXPECT_EQ(raw().columns("album"),
              (Strings{"id", "AlbumArtist", "AlbumTitle", "TrackCount", "DiskNumber", "DisksInSet",
                       "confidence", "matchId"}));
    EXPECT_EQ(raw().columns("processing_tracks"), (Strings{"trackId", "state"}));
    EXPECT_EQ(raw().value("select dflt_value from pragma_table_info('track_info') where "
                          "name='state'"),
              "0");

    // Creation order, column types and defaults as the statements give them.
    Strings expected;
    // Comparing the stored statements in rowid order checks creation order together with each
    // definition word for word.
    for (const char* sql : kSchemaStatements) expected.push_back(asStored(sql));
    EXPECT_EQ(raw().column("select sql from sqlite_master where name not like 'sqlite_%' order by "
                           "rowid"),
              expected);
}

TEST_F(TrackDbTest, StoredFileGainsTheAlbumIndexAndTheAlbumQueryUsesIt) {
    // A file written before the album index existed: opening it adds the
    // index, so the album-art repair's per-album lookup no longer scans
    // every track row.
    {
        // The first open builds the full schema, index included; the index is then dropped through
        // the raw connection to imitate a file written before it existed.
        auto db = openDb();
        ASSERT_EQ(db->writeTrackInfo("/music/a.mp3",
                                     record({{"AlbumTitle", "Blue"}, {"TrackArtist", "Miles"}})),
                  SQLiteDB::kDone);
    }
    raw().mustExec("DROP INDEX track_info_album_index");
    // Confirms the drop took effect, so the next check can only pass if opening recreates the
    // index.
    ASSERT_EQ(raw().count("select count(*) from sqlite_master where name='track_info_album_index'"),
              0);
    auto db = openDb();
    // The recreated index must have AlbumTitle before TrackArtist, matching the two equality terms
    // of the album lookup.
    EXPECT_EQ(raw().column("select name from pragma_index_info('track_info_album_index') order by "
                           "seqno"),
              (Strings{"AlbumTitle", "TrackArtist"}));
    sqlite3_stmt* stmt = nullptr;
    // The statement is prepared but never bound; explain query plan needs no parameter values to
    // produce a plan.
    ASSERT_EQ(sqlite3_prepare_v2(raw().get(),
                                 "explain query plan select track.Filename from track_info, track "
                                 "where track_info.AlbumTitle = ? and track_info.TrackArtist = ? "
                                 "and track_info.trackId = track.id",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::string plan;
    // Column 3 of each plan row is the readable detail; lines are joined with newlines so the
    // whole plan is printed if the index is missing.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string("\n");
    sqlite3_finalize(stmt);
    EXPECT_NE(plan.find("USING INDEX track_info_album_index"), std::string::npos) << plan;
    juce::StringArray files;
    // The lookup itself still finds the one file written under Blue and Miles.
    EXPECT_EQ(db->getAlbumTrackFilenames("Blue", "Miles", files), SQLiteDB::kDone);
    EXPECT_EQ(files, juce::StringArray{"/music/a.mp3"});
}

TEST_F(TrackDbTest, ReopeningACurrentFileKeepsItsRows) {
    {
        // The first connection closes at the end of the block, so the second open reads the file
        // as it was stored.
        auto db = openDb();
        ASSERT_EQ(db->writeTrackInfo("/music/a.mp3", record({{"TrackTitle", "One"}})),
                  SQLiteDB::kDone);
    }
    auto db = openDb();
    juce::StringPairArray row;
    EXPECT_EQ(db->getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kRow);
    EXPECT_EQ(str(row["TrackTitle"]), "One");
    // Reopening a current file must not add, drop or reorder any column.
    EXPECT_EQ(raw().columns("track_info"), kTrackInfoColumns);
}

// Every operation fails with its own failure value when the file cannot be
// opened, and the object stays usable.
void expectEveryOperationFails(SQLiteDB& db) {
    // Failure values differ by operation: the lookup by filename reports kNotFound, every other
    // operation kError.
    ASSERT_FALSE(db.isOpen());
    juce::StringPairArray row{};
    // A stale entry is put in first so the check below shows the failed lookup clears its output
    // rather than leaving old contents.
    row.set("stale", "x");
    EXPECT_EQ(db.getTrackInfoByFilename(row, "/music/a.mp3", 0), SQLiteDB::kNotFound);
    EXPECT_EQ(row.size(), 0);
    EXPECT_EQ(db.getTrackInfo(row, 1, 0), SQLiteDB::kError);
    EXPECT_EQ(db.writeTrackInfo("/music/a.mp3", record({{"state", "0"}})), SQLiteDB::kError);
    EXPECT_EQ(db.writeTrackInfo(1, record({{"state", "0"}})), SQLiteDB::kError);
    EXPECT_EQ(db.writeTrackInfo(SQLiteDB::RecordList{record({{"Filename", "/music/a.mp3"}})}),
              SQLiteDB::kError);
    EXPECT_EQ(db.addProcessingTrack("/music/a.mp3"), SQLiteDB::kError);
    EXPECT_EQ(db.addProcessingTracks({record({{"Filename", "/music/a.mp3"}})}), SQLiteDB::kError);
    EXPECT_EQ(db.removeProcessingTrack("/music/a.mp3"), SQLiteDB::kError);
    EXPECT_EQ(db.removeProcessingTracks(SQLiteDB::kProcessingBin), SQLiteDB::kError);
    juce::StringArray names{"kept"};
    EXPECT_EQ(db.getProcessingTracks(names, SQLiteDB::kPendingBin, -1), SQLiteDB::kError);
    // getProcessingTracks leaves its output list untouched when it fails.
    EXPECT_EQ(names, juce::StringArray{"kept"});
    EXPECT_EQ(db.getAllArtists(names), SQLiteDB::kError);
    EXPECT_EQ(db.getAlbumTrackFilenames("Blue", "Miles", names), SQLiteDB::kError);
    // After the artist and album lookups the list is empty, so at least one of them clears its
    // output on failure.
    EXPECT_TRUE(names.isEmpty());
    MatchedAlbumRecord album;
    album.album = record({{"matchId", "1"}, {"AlbumTitle", "Blue"}});
    EXPECT_EQ(db.writeAlbumInfo(album), SQLiteDB::kError);
    EXPECT_EQ(db.getAlbumInfo(1, album), SQLiteDB::kError);
    std::vector<int> ids{7};
    EXPECT_EQ(db.getMatchedAlbumIds(ids), SQLiteDB::kError);
    EXPECT_EQ(db.removeMatchedAlbum("1"), SQLiteDB::kError);
}

TEST_F(TrackDbTest, DefaultPathIsInTheUsersDataFolder) {
    // The expected default is the .local/share path under a home folder inside the test's
    // temporary directory.
    const std::string usual = home_.path() + "/home/.local/share/KivoroWorks/CleanupDB";
    EXPECT_EQ(str(defaultDatabasePath()), usual);
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the
    // HOME-based default applies.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(str(defaultDatabasePath()), usual);
    // An absolute value is used, and its trailing slash does not lead to a doubled slash before
    // the application folder.
    setenv("XDG_DATA_HOME", "/elsewhere/data/", 1);
    EXPECT_EQ(str(defaultDatabasePath()), "/elsewhere/data/KivoroWorks/CleanupDB");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(str(defaultDatabasePath()), usual);
    // With neither XDG_DATA_HOME nor HOME set there is no default, and an empty path comes back.
    unsetenv("HOME");
    EXPECT_EQ(str(defaultDatabasePath()), "");
}

TEST_F(TrackDbTest, EmptyPathLeavesNoConnection) {
    // An empty path gives no connection, yet the object can still be called.
    SQLiteDB db{juce::String()};
    expectEveryOperationFails(db);
}

TEST_F(TrackDbTest, FolderInPlaceOfTheFileLeavesNoConnection) {
    // A directory sitting at the database path cannot be opened as a database file.
    fs::create_directories(dbPath());
    SQLiteDB db{juce::String(dbPath())};
    expectEveryOperationFails(db);
}

TEST_F(TrackDbTest, FileThatIsNoDatabaseLeavesNoConnection) {
    fs::create_directories(fs::path(dbPath()).parent_path());
    // 4096 bytes of 'x' cannot make a valid SQLite header, so opening has to fail.
    ASSERT_TRUE(writeFile(dbPath(), std::string(4096, 'x')));
    SQLiteDB db{juce::String(dbPath())};
    expectEveryOperationFails(db);
    // The file must stay byte for byte as it was: a failed open neither rewrites nor truncates it.
    EXPECT_EQ(readFile(dbPath()), std::string(4096, 'x'));
}

TEST_F(TrackDbTest, Version2FileGainsTheNineColumnsAndKeepsItsRows) {
    // The version 2 tables and rows are created through the raw connection before SQLiteDB opens
    // the file.
    raw().mustExec(kV2TrackInfo);
    auto db = openDb();
    ASSERT_TRUE(db->isOpen());
    EXPECT_EQ(raw().columns("track_info"), kTrackInfoColumns);
    // typeof giving "null" shows the added columns start out NULL in the rows already there, while
    // the old values are untouched.
    EXPECT_EQ(raw().column("select trackId || ',' || TrackTitle || ',' || TrackNumber || ',' || "
                           "Genre || ',' || state || ',' || typeof(Composer) || ',' || "
                           "typeof(DateAdded) from track_info order by id"),
              (Strings{"1,One,1,Jazz,0,null,null", "2,Two,2,Jazz,1,null,null"}));

    juce::StringPairArray row;
    // The row carries the Genre value under the key Genre_2, the column name the version 1 table
    // used.
    ASSERT_EQ(db->getTrackInfoByFilename(row, "/music/b.mp3", 1), SQLiteDB::kRow);
    EXPECT_EQ(str(row["TrackTitle"]), "Two");
    EXPECT_EQ(str(row["Genre_2"]), "Jazz");
    // Added columns appear in the row even while their value is NULL.
    EXPECT_TRUE(row.containsKey("Composer"));

    db.reset();
    // The returned object is discarded, so this connection opens and closes within the one
    // statement.
    openDb();  // a second start finds the current schema and changes nothing
    EXPECT_EQ(raw().columns("track_info"), kTrackInfoColumns);
    EXPECT_EQ(raw().count("select count(*) from track_info"), 2);
}

// A file whose unfinished group an older program stored, without the boot
// of the system: the table gains the column, the group's rows stay, and
// their boot is not known; a group stored from now on carries it.
TEST_F(TrackDbTest, AnOlderWriteOrderGainsTheBootAndKeepsItsRows) {
    {
        // The first open writes one track through SQLiteDB, which becomes track id 1 in the new
        // file.
        auto db = openDb();
        ASSERT_EQ(db->writeTrackInfo("/music/a.mp3", record({{"state", "0"}})), SQLiteDB::kDone);
    }
    // write_order is rebuilt without bootId, and track 1 is recorded at position 2 of group 4,
    // also listed in unreached_tracks and writing_tracks.
    raw().mustExec(
        "DROP TABLE write_order;"
        "CREATE TABLE write_order ( trackId INTEGER PRIMARY KEY, groupId INTEGER, position "
        "INTEGER );"
        "INSERT INTO unreached_tracks VALUES (1); INSERT INTO writing_tracks VALUES (1);"
        "INSERT INTO write_order VALUES (1, 4, 2);");
    auto db = openDb();
    // Opening appends bootId as the last column.
    EXPECT_EQ(raw().columns("write_order"), (Strings{"trackId", "groupId", "position", "bootId"}));
    EXPECT_EQ(raw().column("select groupId || ',' || position || ',' || typeof(bootId) from "
                           "write_order"),
              Strings{"4,2,null"});
    // boot starts as "stale" so the checks show an unknown boot overwrites it with empty text and
    // still reports kDone rather than an error.
    juce::String boot = "stale";
    EXPECT_EQ(db->getTrackWriteBoot("/music/a.mp3", boot), SQLiteDB::kDone);
    EXPECT_EQ(boot, "") << "not known";
    SQLiteDB::TrackWritePlace place;
    // The group and position stored before the table change survive it.
    ASSERT_EQ(db->getTrackWritePlace("/music/a.mp3", place), SQLiteDB::kDone);
    EXPECT_EQ(place.group, 4);
    EXPECT_EQ(place.position, 2);

    db.reset();
    // The old connection is reset first, so the two connections never overlap.
    db = openDb();  // a second start changes nothing
    EXPECT_EQ(raw().columns("write_order"), (Strings{"trackId", "groupId", "position", "bootId"}));
    std::vector<SQLiteDB::AppliedBefore> before;
    // A group begun now stores the current boot identity with its row, leaving write_order with
    // the old row plus the new one.
    ASSERT_EQ(db->beginTrackWrites(
                  {{"/music/b.mp3", record({{"TrackTitle", "b"}}), record({{"TrackTitle", "B"}})}},
                  before),
              SQLiteDB::kDone);
    ASSERT_EQ(db->getTrackWriteBoot("/music/b.mp3", boot), SQLiteDB::kDone);
    EXPECT_EQ(boot.toStdString(), utl::bootIdentity());
    EXPECT_EQ(raw().count("select count(*) from write_order"), 2);
}

TEST_F(TrackDbTest, HalfDoneVersion2ConversionIsCompleted) {
    // A conversion that stopped after its second column: Composer is there,
    // the seven columns after ReleaseYear are not.
    raw().mustExec(kV2TrackInfo);
    // Two of the nine columns are added by hand, and track 1 gets a Composer value that must
    // survive the rest of the conversion.
    raw().mustExec(
        "ALTER TABLE track_info ADD Composer TEXT;"
        "ALTER TABLE track_info ADD ReleaseYear INTEGER;"
        "UPDATE track_info SET Composer = 'Ellington' WHERE trackId = 1;");
    // SQLite rejects adding a column that already exists, so opening has to add only the seven
    // missing columns for this to succeed.
    auto db = openDb();
    EXPECT_EQ(raw().columns("track_info"), kTrackInfoColumns);
    EXPECT_EQ(raw().value("select Composer from track_info where trackId = 1"), "Ellington");

    // /music/a.mp3 is track 1 in the version 2 rows; a Size above the 32-bit range reads back in
    // full as "4000000000".
    ASSERT_EQ(db->writeTrackInfo("/music/a.mp3",
                                 record({{"state", "0"}, {"Size", "4000000000"}, {"Kind", "MP3"}})),
              SQLiteDB::kDone);
    EXPECT_EQ(raw().value("select Size || ',' || Kind from track_info where trackId = 1"),
              "4000000000,MP3");
}

TEST_F(TrackDbTest, Version1FileIsConvertedOnceAndKeptAsTracksV1) {
    raw().mustExec(kV1Tracks);
    // In the expected rows each state equals the row's is_gn_data value and Genre comes from
    // Genre_2; e.g. PKey 2 has is_gn_data 1 and Genre_2 'Bop', giving state 1 and Genre Bop.
    raw().mustExec(
        "INSERT INTO tracks VALUES"
        " (1, '/music/a.mp3', 'Blue', 'One', 1, 'Jazz', 0, 1, 1, 111, 'calm'),"
        " (2, '/music/b.mp3', 'Blue', 'Two', 2, 'Bop', 1, 0, 1, 222, NULL),"
        " (3, '/music/c.mp3', 'Blue', 'Three', 3, NULL, 0, 0, 0, 333, NULL),"
        // A gap in the keys: PKey 10 lies beyond the row count (6); converted all the same.
        " (10, '/music/e.mp3', 'Red', 'Five', 5, 'Funk', 0, 0, 0, 555, NULL),"
        // The same file and state again: converted once only.
        " (6, '/music/a.mp3', 'Blue', 'One again', 1, 'Jazz', 0, 0, 0, 111, NULL),"
        // No file: nothing to find it by later; it stays only in tracks_v1.
        " (7, NULL, 'Lost', 'Nameless', 7, NULL, 0, 0, 0, 777, NULL);"
        // Left over from an earlier conversion: replaced.
        "CREATE TABLE tracks_v1 ( junk TEXT ); INSERT INTO tracks_v1 VALUES ('old');");

    auto db = openDb();
    ASSERT_TRUE(db->isOpen());
    // The version 1 table no longer exists under the name tracks.
    EXPECT_EQ(raw().count("select count(*) from sqlite_master where name='tracks'"), 0);
    // tracks_v1 now holds all six original rows, and the one-row leftover table is gone.
    EXPECT_EQ(raw().count("select count(*) from tracks_v1"), 6);
    // Only four files result: the repeat of a.mp3 and the row without a filename give no track
    // row.
    EXPECT_EQ(raw().column("select Filename from track order by id"),
              (Strings{"/music/a.mp3", "/music/b.mp3", "/music/c.mp3", "/music/e.mp3"}));
    // For a.mp3 the PKey 1 row is the one kept, so its title is "One", not "One again".
    EXPECT_EQ(raw().column("select t.Filename || ',' || i.TrackTitle || ',' || i.TrackNumber || "
                           "',' || ifnull(i.Genre, 'NULL') || ',' || i.state from track_info i "
                           "join track t on t.id = i.trackId order by i.id"),
              (Strings{"/music/a.mp3,One,1,Jazz,0", "/music/b.mp3,Two,2,Bop,1",
                       "/music/c.mp3,Three,3,NULL,0", "/music/e.mp3,Five,5,Funk,0"}));

    juce::StringPairArray row;
    ASSERT_EQ(db->getTrackInfoByFilename(row, "/music/b.mp3", 1), SQLiteDB::kRow);
    EXPECT_EQ(str(row["Genre_2"]), "Bop");

    db.reset();
    // The discarded result opens and closes a connection; a second start finds nothing to convert,
    // so the counts stay at four.
    openDb();  // no version 1 table any more: nothing is converted again
    EXPECT_EQ(raw().count("select count(*) from track_info"), 4);
    EXPECT_EQ(raw().count("select count(*) from track"), 4);
}

TEST_F(TrackDbTest, FailedVersion1ConversionRollsBackAndLaterConvertsOnce) {
    raw().mustExec(kV1Tracks);
    // Rows are inserted and the view created through the raw connection, so the file is in version
    // 1 form before SQLiteDB first opens it.
    raw().mustExec(
        "INSERT INTO tracks VALUES"
        " (1, '/music/a.mp3', 'Blue', 'One', 1, 'Jazz', 0, 0, 0, 0, NULL),"
        " (2, '/music/b.mp3', 'Blue', 'Two', 2, 'Jazz', 0, 0, 0, 0, NULL);"
        // "DROP TABLE IF EXISTS tracks_v1" fails on a view of that name.
        "CREATE VIEW tracks_v1 AS SELECT 1;");

    // On each of two starts the conversion fails and rolls back: tracks keeps both rows, track and
    // track_info stay empty, yet the open itself still succeeds.
    for (int start = 0; start < 2; ++start) {
        auto db = openDb();
        ASSERT_TRUE(db->isOpen());
        EXPECT_EQ(raw().count("select count(*) from tracks"), 2) << "start " << start;
        EXPECT_EQ(raw().count("select count(*) from track_info"), 0) << "start " << start;
        EXPECT_EQ(raw().count("select count(*) from track"), 0) << "start " << start;
    }

    // With the view gone, the next start converts both rows once, and tracks_v1 becomes the table
    // holding them.
    raw().mustExec("DROP VIEW tracks_v1;");
    openDb();
    EXPECT_EQ(raw().count("select count(*) from track_info"), 2);
    EXPECT_EQ(raw().count("select count(*) from tracks_v1"), 2);
}

}  // namespace
}  // namespace kvtest
