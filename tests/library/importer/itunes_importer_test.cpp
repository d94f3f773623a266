/*
 * Tests for CKivoroItunesImporter run against RecordingHost, a fake ImporterHost that hands out a
 * real SQLite database and player connections, and records notifications, the calling thread,
 * player asks and import times. Hooks on the database and connect calls let a test block the
 * importer or set flags at fixed points. The Timing passed in sets batch pauses to zero and
 * records sleeps instead of sleeping. Imports run on the caller's thread when the first
 * constructor argument is -1, or on the importer's own thread otherwise. Results are read back as
 * rows, album-art requests and log line counts.
 */
#include "library/importer/itunes_importer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library/db/sqlite_db.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/player/player_test_support.h"
#include "utl/log/syslog.h"

namespace kvtest {
namespace {

// Each override records what the importer asked for. The std::function members are hooks the tests
// set. lastImport is atomic because the importer's thread writes it while the test reads it.
class RecordingHost : public ImporterHost {
public:
    // onDatabase runs on whichever thread is importing, just before a batch is written, so a test
    // can signal or block there.
    SQLiteDB* getDatabase() override {
        if (onDatabase) onDatabase();
        return db.get();
    }
    // Counts every ask. No connect hook, or one that returns nullptr, counts as no player.
    CKivoroClientPlayer* GetConnectedPlayer() override {
        ++playerAsks;
        return connect ? connect() : nullptr;
    }
    std::int64_t getLastImportTime() override { return lastImport; }
    void setLastImportTime(std::int64_t timeMs) override { lastImport = timeMs; }
    void notifyApplication(int code) override {
        codes.push_back(code);
        threads.push_back(std::this_thread::get_id());
        if (onNotify) onNotify();
    }
    AlbumArtRequestList& albumArtRequests() override { return albums; }

    std::unique_ptr<SQLiteDB> db;
    std::function<CKivoroClientPlayer*()> connect;
    std::function<void()> onNotify;
    std::function<void()> onDatabase;
    std::atomic<std::int64_t> lastImport{0};
    std::vector<int> codes;
    std::vector<std::thread::id> threads;
    int playerAsks = 0;
    AlbumArtRequestList albums;
};

class ImporterTest : public ::testing::Test {
protected:
    // The log mask lets the messages these tests count be written. Every importer here writes to
    // the same data/CleanupDB.
    ImporterTest() {
        utl::setlogmask(0xFF);
        host.db = std::make_unique<SQLiteDB>(juce::String(home.file("data/CleanupDB")));
        // Each ask builds a fresh connection to the player home's player.
        host.connect = [this] { return home.connect().release(); };
        // No pause between batches. Sleeps are recorded instead of slept, so the retry waits can
        // be checked (five of 1500 ms) without the test taking that long.
        timing.batchPauseMs = 0;
        timing.sleepMs = [this](int ms) { sleeps.push_back(ms); };
    }
    // The library file the search falls back to without a player.
    static std::string documentsLibrary() {
        // A missing HOME fails the test but still yields a path, rooted at "/My Music/iTunes".
        const char* home = std::getenv("HOME");
        EXPECT_NE(home, nullptr);
        const std::string folder = std::string(home ? home : "") + "/My Music/iTunes";
        std::filesystem::create_directories(folder);
        return folder + "/iTunes Music Library.xml";
    }
    std::string state0(const std::string& path, const std::string& key) {
        juce::StringPairArray record;
        if (host.db->getTrackInfoByFilename(record, juce::String(path), 0) != SQLiteDB::kRow)
            return "<none>";
        return record[juce::String(key)].toStdString();
    }
    // -1 runs the import on this thread, so it has finished when startImport returns.
    void runSync() {
        CKivoroItunesImporter importer(-1, host, timing);
        EXPECT_TRUE(importer.startImport());
    }

    PlayerHome home;
    RecordingHost host;
    CKivoroItunesImporter::Timing timing;
    std::vector<int> sleeps;
};

// Disc and track counts are set only on the full track; the bare track has none.
TEST_F(ImporterTest, TheUndoRecordHoldsEveryValueAnUndoWritesBack) {
    kv::player::NewTrack full;
    full.location = home.file("music/full.mp3");
    full.name = "Full";
    full.composer = "Bach";
    full.trackNumber = 2;
    full.trackCount = 14;
    full.discNumber = 1;
    full.discCount = 2;
    home.player().addTrack(full);
    home.addFileTrack(home.file("music/bare.mp3"), "Bare", "Someone");

    runSync();
    const std::string fullPath = home.file("music/full.mp3");
    EXPECT_EQ(state0(fullPath, "Composer"), "Bach");
    EXPECT_EQ(state0(fullPath, "TrackCount"), "14");
    EXPECT_EQ(state0(fullPath, "DiskNumber"), "1");
    EXPECT_EQ(state0(fullPath, "DisksInSet"), "2");
    // A value the user never set is recorded as empty, so an undo clears it.
    for (const char* key : {"Composer", "TrackCount", "DiskNumber", "DisksInSet"})
        EXPECT_EQ(state0(home.file("music/bare.mp3"), key), "") << key;
}

// A space and a plus in the file name test that the location converts back to the exact path.
TEST_F(ImporterTest, SynchronousImportWritesFileTracksAndEndsOnTheCallersThread) {
    kv::player::NewTrack track;
    track.location = home.file("music/a b+c.mp3");
    track.name = "Blue";
    track.artist = "Miles";
    track.albumArtist = "Miles Davis";
    track.album = "Kind of Blue";
    track.genre = "Jazz";
    track.year = 1959;
    track.trackNumber = 3;
    home.player().addTrack(track);
    home.addFileTrack(home.file("music/second.mp3"), "Second", "Unknown Artist");
    home.addUrlTrack("http://radio.example/live");

    runSync();
    EXPECT_EQ(state0(home.file("music/a b+c.mp3"), "TrackTitle"), "Blue");
    EXPECT_EQ(state0(home.file("music/a b+c.mp3"), "Genre_2"), "Jazz");
    EXPECT_EQ(state0(home.file("music/a b+c.mp3"), "Year"), "1959");
    EXPECT_EQ(state0(home.file("music/a b+c.mp3"), "TrackNumber"), "3");
    EXPECT_EQ(state0(home.file("music/a b+c.mp3"), "AlbumArtist"), "Miles Davis");
    EXPECT_EQ(state0(home.file("music/second.mp3"), "TrackArtist"), "Unknown Artist");
    RawSqlite raw(home.file("data/CleanupDB"));
    // Two file tracks become rows; the http track is left out.
    EXPECT_EQ(raw.count("select count(*) from track"), 2) << "the stream is not imported";
    // Exactly one notification, with code 385, on the thread that called startImport.
    ASSERT_EQ(host.codes, std::vector<int>{385});
    EXPECT_EQ(host.threads[0], std::this_thread::get_id());
    EXPECT_GT(host.lastImport.load(), 0);
    EXPECT_EQ(home.logCount("using itunes xml file at: " + home.player().libraryXmlPath()), 1);

    const auto albums = host.albums.snapshot();
    ASSERT_EQ(albums.size(), 1u) << "the second track has no album title";
    const AlbumArtRequest& album = albums.begin()->second;
    // The key joins album title and track artist with underscores standing for the spaces.
    EXPECT_EQ(album.key.toStdString(), "Kind_of_Blue_Miles");
    EXPECT_EQ(album.artworkCount, 0);
    EXPECT_EQ(album.filenames, juce::StringArray(juce::String(home.file("music/a b+c.mp3"))));
}

TEST_F(ImporterTest, ReimportWithoutChangesWritesNothing) {
    home.addFileTrack(home.file("music/a.mp3"), "A", "X");
    home.addFileTrack(home.file("music/b.mp3"), "B", "Y");
    runSync();
    RawSqlite raw(home.file("data/CleanupDB"));
    raw.mustExec("create table audit(what text)");
    // Audit triggers on both tables catch any insert, update or delete the second run makes.
    for (const char* table : {"track", "track_info"})
        for (const char* event : {"insert", "update", "delete"})
            raw.mustExec(std::string("create trigger audit_") + table + "_" + event + " after " +
                         event + " on " + table + " begin insert into audit values('" + table +
                         " " + event + "'); end");
    runSync();
    EXPECT_EQ(raw.count("select count(*) from audit"), 0);
    // A run that writes nothing still notifies.
    EXPECT_EQ(host.codes.size(), 2u);
}

// 1234 tracks make batches of 500, 500 and 234.
TEST_F(ImporterTest, ThreadedImportWritesBatchesOfFiveHundredAndNotifiesOnItsThread) {
    std::vector<kv::player::NewTrack> tracks(1234);
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].location = home.file("music/" + std::to_string(i) + ".mp3");
        tracks[i].name = "T" + std::to_string(i);
    }
    home.player().addTracks(tracks);
    juce::WaitableEvent ended;
    host.onNotify = [&] { ended.signal(); };
    {
        CKivoroItunesImporter importer(3, host, timing);
        EXPECT_TRUE(importer.startImport());
        ASSERT_TRUE(ended.wait(60000));
        EXPECT_EQ(importer.getTracksWritten(), 1234);
    }
    ASSERT_EQ(host.codes, std::vector<int>{385});
    EXPECT_NE(host.threads[0], std::this_thread::get_id());
    RawSqlite raw(home.file("data/CleanupDB"));
    EXPECT_EQ(raw.count("select count(*) from track"), 1234);
    // Only the two full batches write 500 tracks; the last writes 234. The running total is logged
    // at 500 and at 1000.
    EXPECT_EQ(home.logCount("CKivoroItunesImporter::trackParsed: importer wrote 500 tracks in"), 2);
    EXPECT_EQ(home.logCount("CKivoroItunesImporter::trackParsed: imported 500 tracks total so far"),
              1);
    EXPECT_EQ(
        home.logCount("CKivoroItunesImporter::trackParsed: imported 1000 tracks total so far"), 1);
}

// No player at all: the search asks, waits 1500 ms after each of five asks, then tries the
// documents folder. Nothing is there, so nothing is imported or announced and the import time
// stays 0.
TEST_F(ImporterTest, WithoutPlayerItAsksFiveTimesThenUsesTheDocumentsFolder) {
    host.connect = nullptr;
    runSync();
    EXPECT_EQ(host.playerAsks, 5);
    EXPECT_EQ(sleeps, std::vector<int>(5, 1500));
    EXPECT_TRUE(host.codes.empty()) << "no library file: no notification";
    EXPECT_EQ(host.lastImport.load(), 0);
    EXPECT_EQ(home.logCount("unable to find 'iTunes Music Library.xml' file at"), 1);
    EXPECT_EQ(home.logCount("falling back to xml file: "), 1);
}

// Track 1 has artwork, track 2 on the same album does not, track 3's artwork count overflows 32
// bits, and track 4 has no location.
TEST_F(ImporterTest, AlbumListFollowsArtworkArtistsAndTheCap) {
    host.connect = nullptr;
    std::vector<XmlEntries> tracks = {
        xmlTrack(1, "file://localhost/m/1.mp3", "",
                 {{"Album", xmlString("Best Of")},
                  {"Artist", xmlString("Abba")},
                  {"Artwork Count", xmlInteger(1)}}),
        xmlTrack(2, "file://localhost/m/2.mp3", "",
                 {{"Album", xmlString("Best Of")}, {"Artist", xmlString("Abba")}}),
        xmlTrack(3, "file://localhost/m/3.mp3", "",
                 {{"Album", xmlString("Live")},
                  {"Artist", xmlString("UNKNOWN band")},
                  {"Artwork Count", xmlInteger(99999999999LL)}}),
        xmlTrack(4, "", "", {{"Album", xmlString("Stream")}, {"Artist", xmlString("Radio")}})};
    ASSERT_TRUE(writeFile(documentsLibrary(), libraryXml(tracks)));
    runSync();
    auto albums = host.albums.snapshot();
    ASSERT_EQ(albums.size(), 2u);
    const AlbumArtRequest& best = albums.at("Best_Of_Abba");
    // Track 1 has artwork, so only track 2's file is listed for the album.
    EXPECT_EQ(best.artworkCount, 0);
    EXPECT_EQ(best.filenames, juce::StringArray("/m/2.mp3"));
    const AlbumArtRequest& live = albums.at("Live_UNKNOWN_band");
    EXPECT_EQ(live.trackArtist.toStdString(), "");
    EXPECT_EQ(live.albumArtist.toStdString(), "UNKNOWN band");
    EXPECT_EQ(live.artworkCount, 0) << "an artwork count beyond 32 bits reads as none";

    // With 1000 albums listed nothing more is considered.
    host.albums.withMap([](AlbumArtRequestList::Map& map) {
        for (int i = 0; map.size() < 1000; ++i) map[juce::String(i)] = AlbumArtRequest();
        map.erase("Best_Of_Abba");
        map["Best_Of_Abba"] = AlbumArtRequest();
    });
    runSync();
    albums = host.albums.snapshot();
    EXPECT_EQ(albums.size(), 1000u);
    // At the cap even an album already listed gets no file names.
    EXPECT_TRUE(albums.at("Best_Of_Abba").filenames.isEmpty());
    // Live_UNKNOWN_band is one of the 1000 kept from the first run.
    EXPECT_EQ(albums.count("Live_UNKNOWN_band"), 1u);
    EXPECT_GE(home.logCount("maxed out on number of albums"), 3);
}

// Each run replaces the file at the documents path and imports it again; rows from earlier runs
// stay in the database.
TEST_F(ImporterTest, LibrariesOfOtherPlayersImportWholeValuesAndOnlyLocalFiles) {
    host.connect = nullptr;
    const std::string library = documentsLibrary();
    const std::string fixtures = std::string(KV_SOURCE_DIR) + "/tests/library/itunes_xml/fixtures/";
    RawSqlite raw(home.file("data/CleanupDB"));

    std::filesystem::copy_file(fixtures + "newer_v12.xml", library);
    runSync();
    EXPECT_EQ(state0("/home/jo/Music/Bonobo/Kerala.flac", "TrackTitle"), "Kerala");
    EXPECT_EQ(state0("C:/Users/jo/Music/iTunes/iTunes Media/Music/R\xC3\xB6yksopp/07 Here She "
                     "Comes Again.mp3",
                     "TrackArtist"),
              "R\xC3\xB6yksopp");
    EXPECT_EQ(raw.count("select count(*) from track"), 2);

    std::filesystem::copy_file(fixtures + "mac_v9.xml", library,
                               std::filesystem::copy_options::overwrite_existing);
    runSync();
    const std::string findMe =
        "/Users/jo/Music/iTunes/iTunes Media/Music/Compilations/Summer Hits/1-12 Find Me.m4a";
    EXPECT_EQ(state0(findMe, "TrackArtist"), "Dillon Francis & Kygo");
    EXPECT_EQ(state0(findMe, "AlbumTitle"), "Summer\tHits");
    // The tab in the album title and the whitespace-only genre are stored as they stand, not
    // trimmed.
    EXPECT_EQ(state0(findMe, "Genre_2"), "\t") << "a genre of white space is kept as it stands";

    // Keys in another letter case are still the player's keys.
    ASSERT_TRUE(writeFile(library, libraryXml({{{"Track ID", xmlInteger(1)},
                                                {"NAME", xmlString("Upper")},
                                                {"location", xmlString("file:///m/upper.mp3")},
                                                {"Track number", xmlInteger(4)}}})));
    runSync();
    EXPECT_EQ(state0("/m/upper.mp3", "TrackTitle"), "Upper");
    EXPECT_EQ(state0("/m/upper.mp3", "TrackNumber"), "4");

    // Nested values do not stand for the track's own; a location whose
    // escape is not UTF-8 is refused, with no row and no album entry.
    std::filesystem::copy_file(fixtures + "damaged_by_tools.xml", library,
                               std::filesystem::copy_options::overwrite_existing);
    runSync();
    EXPECT_EQ(state0("/music/one.mp3", "TrackTitle"), "Own Name");
    EXPECT_EQ(state0("/music/one.mp3", "TrackArtist"), "Own Artist");
    EXPECT_EQ(state0("/nested/elsewhere.mp3", "TrackTitle"), "<none>");
    EXPECT_EQ(state0("/music/two.mp3", "TrackTitle"), "After The Array");
    EXPECT_EQ(raw.count("select count(*) from track where Filename like '%bad%'"), 0);
    EXPECT_EQ(
        home.logCount("locationToFilename: refused the location file:///music/bad%C0%80name.mp3"),
        1);
    // The count covers the rows left by all four runs.
    EXPECT_EQ(raw.count("select count(*) from track"), 7);
    // Four runs, four notifications.
    EXPECT_EQ(host.codes, (std::vector<int>{385, 385, 385, 385}));
}

// The connect hook holds the import inside the player search until gate is signalled.
TEST_F(ImporterTest, SecondStartWhileRunningAnnouncesOnlyAnEndedImport) {
    home.addFileTrack(home.file("music/a.mp3"));
    juce::WaitableEvent asked, gate;
    host.connect = [&] {
        asked.signal();
        gate.wait(60000);
        return home.connect().release();
    };
    CKivoroItunesImporter importer(3, host, timing);
    importer.startImport();
    ASSERT_TRUE(asked.wait(60000));
    // The import is still running and lastImport is 0, so this start neither starts a second
    // import nor announces anything.
    importer.startImport();  // running, and no import has ended in this run
    EXPECT_TRUE(host.codes.empty());

    host.lastImport = 12345;  // an earlier import ended
    // With an earlier import recorded, this start announces at once on the caller's thread and
    // still leaves the running import alone.
    importer.startImport();
    ASSERT_EQ(host.codes, std::vector<int>{385});
    EXPECT_EQ(host.threads[0], std::this_thread::get_id()) << "announced at once, on the caller";
    gate.signal();
    ASSERT_TRUE(importer.waitForThreadToExit(60000));
    // The held import then ends and notifies a second time.
    EXPECT_EQ(host.codes, (std::vector<int>{385, 385}));
}

// The stop is requested while the first batch of 500 is blocked in onDatabase.
TEST_F(ImporterTest, StopRequestEndsTheImportWithoutTheUnfinishedBatch) {
    std::vector<kv::player::NewTrack> tracks(1234);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].location = home.file("music/" + std::to_string(i) + ".mp3");
    home.player().addTracks(tracks);
    juce::WaitableEvent writing, gate;
    host.onDatabase = [&] {
        writing.signal();
        gate.wait(60000);
    };
    CKivoroItunesImporter importer(3, host, timing);
    importer.startImport();
    ASSERT_TRUE(writing.wait(60000));  // the first batch of 500 is being written
    importer.signalThreadShouldExit();
    gate.signal();
    ASSERT_TRUE(importer.waitForThreadToExit(60000));
    RawSqlite raw(home.file("data/CleanupDB"));
    // The batch under way is finished; the next 500 and the last 234 are never written.
    EXPECT_EQ(raw.count("select count(*) from track"), 500);
    // A stopped import still notifies once and records its time.
    EXPECT_EQ(host.codes, std::vector<int>{385});
    EXPECT_GT(host.lastImport.load(), 0);
}

// The import a drop runs on the drop thread stops with that thread, between
// two batches, as the importer's own thread does.
TEST_F(ImporterTest, ASynchronousImportStopsBetweenBatchesWhenItsCallerIsAskedTo) {
    std::vector<kv::player::NewTrack> tracks(1234);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].location = home.file("music/" + std::to_string(i) + ".mp3");
    home.player().addTracks(tracks);
    std::atomic<bool> callerAsked{false};
    // The stop check only becomes true once the first batch has started, so that batch completes
    // and the import stops before the second.
    host.onDatabase = [&] { callerAsked = true; };  // while the first batch is written
    CKivoroItunesImporter importer(-1, host, timing);
    importer.setStopCheck([&] { return callerAsked.load(); });
    importer.startImport();
    RawSqlite raw(home.file("data/CleanupDB"));
    EXPECT_EQ(raw.count("select count(*) from track"), 500) << "one whole batch, no more";
    EXPECT_EQ(host.codes, std::vector<int>{385});
    EXPECT_GT(host.lastImport.load(), 0);
    EXPECT_EQ(home.logCount("CKivoroItunesImporter::run: import stopped by request after 500 "
                            "tracks"),
              1);
}

// Without a player the search waits between its asks; the program closing
// does not sit through them. The wait here is an hour: a search that sat
// through it would not end within the test's time-out.
TEST_F(ImporterTest, AStopRequestEndsTheSearchsWaitsForThePlayer) {
    // A local Timing without the fixture's recording sleep, so the hour-long wait would really be
    // slept if the stop check were ignored.
    host.connect = [] { return nullptr; };
    CKivoroItunesImporter::Timing timing;
    timing.playerRetryWaitMs = 60 * 60 * 1000;
    // Asked once, then the program closes.
    const juce::File file = CKivoroItunesImporter::findITunesXMLFile(
        host, timing, [&] { return host.playerAsks >= 1; });
    EXPECT_EQ(host.playerAsks, 1);
    EXPECT_EQ(file.getFullPathName().toStdString(), documentsLibrary()) << "the fallback";
}

// A batch that takes longer than the destructor's bound is never cut: the
// thread is waited for until it leaves the batch, and the wait is logged.
TEST_F(ImporterTest, TheDestructorWaitsPastItsBoundForABatchUnderWayAndNeverKills) {
    // 700 tracks make a batch of 500 and a batch of 200.
    std::vector<kv::player::NewTrack> tracks(700);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].location = home.file("music/" + std::to_string(i) + ".mp3");
    home.player().addTracks(tracks);
    juce::WaitableEvent writing;
    std::atomic<bool> batchDone{false};
    const std::string waitedPast =
        "CKivoroItunesImporter::~CKivoroItunesImporter: thread CKivoroItunesImporter did not stop "
        "in time (100 ms)";
    // Holds the first batch, polling every 5 ms for up to 60 s, until the destructor logs that its
    // 100 ms bound has passed.
    host.onDatabase = [&] {
        writing.signal();
        // A slow disk: the batch goes on until the destructor's bound has
        // passed.
        for (int i = 0; i < 12000 && home.logCount(waitedPast) == 0; ++i) juce::Thread::sleep(5);
        batchDone = true;
    };
    timing.stopWaitMs = 100;
    {
        CKivoroItunesImporter importer(3, host, timing);
        importer.startImport();
        ASSERT_TRUE(writing.wait(60000));
    }
    // Set inside the batch; true here shows the destructor returned only after the thread left the
    // batch.
    EXPECT_TRUE(batchDone) << "the thread left the batch on its own";
    RawSqlite raw(home.file("data/CleanupDB"));
    // The held batch of 500 is written whole; the 200 after it are not.
    EXPECT_EQ(raw.count("select count(*) from track"), 500);
    EXPECT_EQ(home.logCount(waitedPast), 1);
}

}  // namespace
}  // namespace kvtest
