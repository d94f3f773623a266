// CClientPlayerITunesWin against the stand-in player: connection, versions,
// reading and writing tags, artwork, the program's playlists, reference
// counting and playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library/player/client_player_itunes_win.h"
#include "platform/player/com_runtime.h"
#include "tests/library/player/player_test_support.h"

namespace {

using kv::player::HRESULT;
using kvtest::PlayerHome;

// The true argument makes key lookups in the record ignore letter case, as juce::StringPairArray
// allows.
juce::StringPairArray emptyRecord() {
    return juce::StringPairArray(true);
}

using Values = kvtest::TrackValues;

// Wraps plain key and value pairs into the result type that SetMediaInfo takes.
CMusicIDTrackResult result(const Values& values) {
    return kvtest::trackResult(values);
}

// ------------------------------------------------------------- connection

TEST(ClientPlayerConnection, WithoutAPlayerEverythingFailsQuietly) {
    PlayerHome home;
    // Removing the registered server makes object creation fail with REGDB_E_CLASSNOTREG, which
    // the constructor logs once.
    kv::player::installComServer(nullptr);
    // A player object is still returned. The failure shows only through isConnected and the false
    // or empty answers below.
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->isConnected());
    EXPECT_EQ(home.logCount("CClientPlayerITunesWin::CClientPlayerITunesWin: unable to connect to "
                            "iTunes' COM interface: REGDB_E_CLASSNOTREG"),
              1);
    int major = 0, minor = 0, patch = 0;
    EXPECT_FALSE(player->GetVersion(major, minor, patch));
    EXPECT_FALSE(player->hasPersistentIdAPI());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isStopped());
    EXPECT_FALSE(player->Play());
    EXPECT_FALSE(player->PlayFile("/m/a.mp3"));
    EXPECT_EQ(player->GetLibraryXMLPath(), "");
    EXPECT_EQ(player->CreateLibraryIterator(), nullptr);
    EXPECT_EQ(player->CreateCurrentPlaylistIterator(), nullptr);
    auto record = emptyRecord();
    EXPECT_FALSE(player->GetCurrentMediaInfo(record));
    EXPECT_FALSE(player->GetMediaInfo("/m/a.mp3", record));
    EXPECT_FALSE(player->SetMediaInfo("/m/a.mp3", result({{"TrackTitle", "x"}}), "", false));
    EXPECT_FALSE(player->CreatePlaylistFolders());
    // By this point one of the calls above has logged the missing connection from the
    // library-source lookup, and only once.
    EXPECT_EQ(home.logCount("CClientPlayerITunesWin::_getLibrarySource: no connection to Itunes"),
              1);
    EXPECT_FALSE(player->AddToCleanedPlaylist("p", {"/m/a.mp3"}));
}

// One connection failure: a label, the code to inject, and the error name expected at the very end
// of the logged line.
struct ConnectFailure {
    const char* name;
    HRESULT hr;
    const char* logged;
};
// Gives the test framework the label to print for a case, instead of a dump of the struct's bytes.
void PrintTo(const ConnectFailure& c, std::ostream* os) {
    *os << c.name;
}

class ClientPlayerConnectFailure : public ::testing::TestWithParam<ConnectFailure> {};

TEST_P(ClientPlayerConnectFailure, LogsTheErrorName) {
    PlayerHome home;
    // Only the first CoCreateInstance fails, which is why the second connection at the end of the
    // test succeeds.
    home.player().failOnce("CoCreateInstance", GetParam().hr);
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->isConnected());
    const std::string line =
        std::string("unable to connect to iTunes' COM interface: ") + GetParam().logged;
    const std::string log = home.log();
    // The test first finds the line anywhere in the whole log text, then looks just past it. This
    // checks that the name is the last thing on the line, for either line ending.
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The name ends the line (an unnamed error leaves it empty).
    EXPECT_TRUE(log.compare(at + line.size(), 1, "\n") == 0 ||
                log.compare(at + line.size(), 2, "\r\n") == 0);
    // The next connection works again.
    EXPECT_TRUE(home.connect()->isConnected());
}

// The first three codes are named in the log. E_FAIL has no name, so its line ends right after the
// colon and space.
INSTANTIATE_TEST_SUITE_P(
    Errors, ClientPlayerConnectFailure,
    ::testing::Values(ConnectFailure{"class_not_registered", kv::player::kREGDB_E_CLASSNOTREG,
                                     "REGDB_E_CLASSNOTREG"},
                      ConnectFailure{"no_aggregation", kv::player::kCLASS_E_NOAGGREGATION,
                                     "CLASS_E_NOAGGREGATION"},
                      ConnectFailure{"no_interface", kv::player::kE_NOINTERFACE, "E_NOINTERFACE"},
                      ConnectFailure{"other_error_unnamed", kv::player::kE_FAIL, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientPlayerConnection, ReleasesTheApplicationAndTheRuntime) {
    PlayerHome home;
    // The thread must start without COM, so that the last check shows the player, and not
    // something earlier, left it uninitialized.
    ASSERT_FALSE(kv::player::isComInitializedOnThisThread());
    {
        CKivoroClientPlayerPtr player = home.connect();
        ASSERT_TRUE(player->isConnected());
        // The runtime is started on the connecting thread and stays up while the player lives.
        EXPECT_TRUE(kv::player::isComInitializedOnThisThread());
        EXPECT_EQ(player->GetLibraryXMLPath(), juce::String(home.player().libraryXmlPath()));
        // liveObjects counts the player's objects that are still referenced by the program.
        EXPECT_GT(home.player().liveObjects(), 0);
    }
    // Dropping the only pointer at the end of the block releases every object and shuts the
    // runtime down on this thread.
    EXPECT_EQ(home.player().liveObjects(), 0);
    EXPECT_FALSE(kv::player::isComInitializedOnThisThread());
}

// ------------------------------------------------------------- versions

struct VersionGate {
    // One reported version string, the three numbers it should parse to, and the two features
    // expected to be on for it.
    const char* name;
    const char* text;
    int major, minor, patch;
    bool persistentIds;
    bool albumArtist;
};
void PrintTo(const VersionGate& c, std::ostream* os) {
    *os << c.name;
}

class ClientPlayerVersion : public ::testing::TestWithParam<VersionGate> {};

TEST_P(ClientPlayerVersion, GatesFollowTheVersion) {
    const VersionGate& gate = GetParam();
    // The home's player reports this string as its version.
    PlayerHome home(gate.text);
    kv::player::NewTrack track;
    track.location = home.mediaFile("m/a.mp3");
    track.name = "A";
    // An album artist on the track makes the album-artist feature visible in both reading and
    // writing.
    track.albumArtist = "Old Album Artist";
    home.player().addTrack(track);

    CKivoroClientPlayerPtr player = home.connect();
    int major = 0, minor = 0, patch = 0;
    ASSERT_TRUE(player->GetVersion(major, minor, patch));
    EXPECT_EQ(major, gate.major);
    EXPECT_EQ(minor, gate.minor);
    EXPECT_EQ(patch, gate.patch);
    EXPECT_EQ(player->hasPersistentIdAPI(), gate.persistentIds);

    auto record = emptyRecord();
    ASSERT_TRUE(player->GetMediaInfo(track.location, record));
    // The key is read only when the feature is on; otherwise it is absent, not empty.
    EXPECT_EQ(record.containsKey("AlbumArtist"), gate.albumArtist);
    // Recording starts here, so only the calls made by SetMediaInfo are counted.
    home.player().setRecording(true);
    ASSERT_TRUE(player->SetMediaInfo(track.location, result({{"AlbumArtist", "New"}}), "", false));
    EXPECT_EQ(home.player().countCalls("IITFileOrCDTrack::put_AlbumArtist"),
              gate.albumArtist ? 1u : 0u);
    // With the feature off, the write is skipped and the stored value stays as it was.
    EXPECT_EQ(*home.player().trackByLocation(track.location)->albumArtist,
              gate.albumArtist ? "New" : "Old Album Artist");
}

// Reading the rows: album artist is on from 7.6 and off for 6.0. Persistent ids are on only from
// 7.7.1, so 7.7.0 still has them off. The fourth part of the string is parsed away and never
// compared.
INSTANTIATE_TEST_SUITE_P(Versions, ClientPlayerVersion,
                         ::testing::Values(VersionGate{"v6", "6.0.5.20", 6, 0, 5, false, false},
                                           VersionGate{"v7_6", "7.6.2.9", 7, 6, 2, false, true},
                                           VersionGate{"v7_7_0", "7.7.0.43", 7, 7, 0, false, true},
                                           VersionGate{"v7_7_1", "7.7.1.11", 7, 7, 1, true, true},
                                           VersionGate{"v8", "8.2.0.23", 8, 2, 0, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientPlayerVersionText, TooFewPartsFailAndTurnTheGatesOff) {
    // "8.0" has only two parts, so parsing fails while the connection itself still succeeds.
    PlayerHome home("8.0");
    home.addFileTrack(home.file("m/a.mp3"));
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->isConnected());
    EXPECT_EQ(home.logCount("CClientPlayerITunesWin::CClientPlayerITunesWin: unable to retrieve "
                            "iTunes' version"),
              1);
    int major = 0, minor = 0, patch = 0;
    // A failed GetVersion sets all three numbers to -1 instead of leaving the caller's zeros.
    EXPECT_FALSE(player->GetVersion(major, minor, patch));
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(patch, -1);
    EXPECT_FALSE(player->hasPersistentIdAPI());
    // The gate query logs its own line, once, when the version is unknown.
    EXPECT_EQ(home.logCount("CClientPlayerITunesWin::hasPersistentIdAPI: unable to get iTunes "
                            "version."),
              1);
    home.player().setRecording(true);
    auto record = emptyRecord();
    ASSERT_TRUE(player->GetMediaInfo(home.file("m/a.mp3"), record));
    EXPECT_FALSE(record.containsKey("AlbumArtist"));
    // The album artist is not even asked for, so a failed version parse turns the gate off rather
    // than guessing.
    EXPECT_EQ(home.player().countCalls("IITFileOrCDTrack::get_AlbumArtist"), 0u);
}

// The version is cached across player objects. The second player connects after the reported
// version changes to 8.2 and still answers 7, and the version line is logged only once, for 7.7.1.
TEST(ClientPlayerVersionCache, FirstConnectionFillsTheCache) {
    PlayerHome home("7.7.1.11");
    CKivoroClientPlayerPtr first = home.connect();
    home.player().setVersion("8.2.0.23");
    CKivoroClientPlayerPtr second = home.connect();
    int major = 0, minor = 0, patch = 0;
    ASSERT_TRUE(second->GetVersion(major, minor, patch));
    EXPECT_EQ(major, 7);  // answered from the cache, not asked again
    EXPECT_EQ(home.logCount("CClientPlayerITunesWin::GetVersion: running with iTunes 7.7.1"), 1);
    EXPECT_EQ(home.logCount("running with iTunes 8"), 0);
}

// A failed query leaves the cache empty, so the second connection asks again and fills it with
// 8.2. The first player, whose own query failed, then answers from that cache.
TEST(ClientPlayerVersionCache, AFailedQueryLeavesTheCacheForTheNextConnection) {
    PlayerHome home("7.7.1.11");
    home.player().failOnce("IiTunes::get_Version");
    CKivoroClientPlayerPtr first = home.connect();
    ASSERT_TRUE(first->isConnected());
    EXPECT_EQ(home.logCount("unable to retrieve iTunes' version"), 1);
    home.player().setVersion("8.2.0.23");
    CKivoroClientPlayerPtr second = home.connect();
    int major = 0, minor = 0, patch = 0;
    ASSERT_TRUE(first->GetVersion(major, minor, patch));
    EXPECT_EQ(major, 8);  // the second connection filled the cache
}

// Players connect on many threads at once; each must see one whole version.
TEST(ClientPlayerVersionCache, ThreadsConnectingTogetherAgree) {
    // Eight threads each create 20 players at once. Every player must read 7.7.1 with the
    // persistent-id gate on, so all 160 answers must agree and no player may see a mixed or
    // missing version.
    PlayerHome home("7.7.1.11");
    constexpr int kThreads = 8;
    std::atomic<int> agreeing{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                // The smart pointer takes over the newly created player and releases it at the end
                // of the round, which is why no objects are live afterwards.
                CKivoroClientPlayerPtr player(new CClientPlayerITunesWin());
                int major = 0, minor = 0, patch = 0;
                if (player->GetVersion(major, minor, patch) && major == 7 && minor == 7 &&
                    patch == 1 && player->hasPersistentIdAPI())
                    ++agreeing;
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(agreeing.load(), kThreads * 20);
    EXPECT_EQ(home.player().liveObjects(), 0);
}

// ------------------------------------------------------------- reading

TEST(ClientPlayerRead, ReadsTheTrackRecordKeys) {
    // Every field is set, including disc number and count, to show which ones reach the record.
    PlayerHome home("7.7.1.11");
    kv::player::NewTrack track;
    track.location = home.mediaFile("m/Song.mp3");
    track.name = "Song";
    track.album = "Album";
    track.albumArtist = "Album Artist";
    track.artist = "Artist";
    track.genre = "Jazz";
    track.composer = "Composer";
    track.trackNumber = 4;
    track.trackCount = 12;
    track.discNumber = 1;
    track.discCount = 2;
    track.bitRate = 256;
    track.year = 1997;
    home.player().addTrack(track);

    CKivoroClientPlayerPtr player = home.connect();
    auto record = emptyRecord();
    ASSERT_TRUE(player->GetMediaInfo(track.location, record));
    EXPECT_EQ(record["Filename"], juce::String(track.location));
    EXPECT_EQ(record["TrackTitle"], "Song");
    EXPECT_EQ(record["AlbumTitle"], "Album");
    EXPECT_EQ(record["AlbumArtist"], "Album Artist");
    EXPECT_EQ(record["TrackArtist"], "Artist");
    EXPECT_EQ(record["Genre_2"], "Jazz");
    EXPECT_EQ(record["TrackNumber"], "4");
    EXPECT_EQ(record["BitRate"], "256");
    EXPECT_EQ(record["Year"], "1997");
    EXPECT_EQ(record["Composer"], "Composer");
    // The track has no artwork, so the value is "0"; the artwork test shows "1" once some is
    // added.
    EXPECT_EQ(record["AlbumArt"], "0");
    // An apply writes the track count: its undo needs the one from before.
    EXPECT_EQ(record["TrackCount"], "12");
    for (const char* never : {"DiskNumber", "DisksInSet"})
        EXPECT_FALSE(record.containsKey(never)) << never;
    // Twelve keys in all, exactly the ones checked above, so no other field of the track is read.
    EXPECT_EQ(record.size(), 12);
}

// When a value is missing or its read fails, the read still succeeds, and keys already in the
// record keep their values. Keys with nothing to read stay absent.
TEST(ClientPlayerRead, MissingOrFailedValuesLeaveTheRecordAlone) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path, "Title", "Artist");  // no composer, no album
    // Only the first call of each of these two reads fails.
    home.player().failOnce("IITTrack::get_Genre");
    home.player().failOnce("IITTrack::get_Year");
    CKivoroClientPlayerPtr player = home.connect();
    auto record = emptyRecord();
    record.set("Composer", "kept composer");
    record.set("Genre_2", "kept genre");
    record.set("Year", "1234");
    ASSERT_TRUE(player->GetMediaInfo(path, record));
    EXPECT_EQ(record["Composer"], "kept composer");
    EXPECT_EQ(record["Genre_2"], "kept genre");
    EXPECT_EQ(record["Year"], "1234");
    EXPECT_FALSE(record.containsKey("AlbumTitle"));
    EXPECT_EQ(record["TrackTitle"], "Title");
}

// Letter case counts in paths: two files whose paths differ only in case
// are two tracks, and each lookup finds its own.
TEST(ClientPlayerRead, LookupMatchesThePathExactlyAndMissesCleanly) {
    // A URL track sits among the file tracks. Lookups compare the whole path with case counting,
    // so a path that differs only in case finds nothing.
    PlayerHome home;
    home.addFileTrack("/Music/Band/Track One.mp3", "One");
    home.addUrlTrack("http://radio.example/stream", "Radio");
    home.addFileTrack("/Music/Band/Track Two.mp3", "Two");
    home.addFileTrack("/Music/Band/track two.mp3", "two, another file");
    CKivoroClientPlayerPtr player = home.connect();

    auto record = emptyRecord();
    ASSERT_TRUE(player->GetMediaInfo("/Music/Band/track two.mp3", record));
    EXPECT_EQ(record["TrackTitle"], "two, another file");
    EXPECT_EQ(record["Filename"], "/Music/Band/track two.mp3");
    ASSERT_TRUE(player->GetMediaInfo("/Music/Band/Track Two.mp3", record));
    EXPECT_EQ(record["TrackTitle"], "Two");
    // Several parts differ in case from the stored paths, so there is no match and the call
    // answers false.
    EXPECT_FALSE(player->GetMediaInfo("/music/BAND/track two.MP3", record));

    auto untouched = emptyRecord();
    untouched.set("TrackTitle", "mine");
    // A miss answers false and leaves the caller's record exactly as it was, with its one key.
    EXPECT_FALSE(player->GetMediaInfo("/Music/Band/Track Three.mp3", untouched));
    EXPECT_EQ(untouched.size(), 1);
    EXPECT_EQ(untouched["TrackTitle"], "mine");
}

// ------------------------------------------------------------- writing

struct WriteCase {
    // One write: the values in the result, whether it is an undo, and the stored fields expected
    // afterwards.
    const char* name;
    Values values;
    bool undo;
    const char* title;     // expected afterwards; nullptr: no value
    const char* composer;  // expected afterwards; nullptr: no value
    // The expected stored numbers; 0 where the field ends up empty.
    std::int32_t year;
    std::int32_t trackNumber;
    std::int32_t trackCount;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientPlayerWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ClientPlayerWrite, Table) {
    const WriteCase& c = GetParam();
    // The track starts with these values, so each row can show which fields changed and which were
    // left alone.
    PlayerHome home;
    kv::player::NewTrack track;
    track.location = home.mediaFile("m/a.mp3");
    track.name = "Old Title";
    track.composer = "Old Composer";
    track.year = 1990;
    track.trackNumber = 3;
    track.trackCount = 10;
    track.discNumber = 1;
    track.discCount = 2;
    track.bitRate = 128;
    home.player().addTrack(track);
    CKivoroClientPlayerPtr player = home.connect();
    home.player().setRecording(true);

    // No artwork path is given, so only the fields are written.
    EXPECT_TRUE(player->SetMediaInfo(track.location, result(c.values), "", c.undo));

    const kv::player::StoredTrack stored = *home.player().trackByLocation(track.location);
    EXPECT_EQ(stored.name.value_or("<none>"), c.title ? c.title : "<none>");
    EXPECT_EQ(stored.composer.value_or("<none>"), c.composer ? c.composer : "<none>");
    EXPECT_EQ(stored.year, c.year);
    EXPECT_EQ(stored.trackNumber, c.trackNumber);
    EXPECT_EQ(stored.trackCount, c.trackCount);
    // Never written, whatever the result holds.
    EXPECT_EQ(stored.bitRate, 128);
    EXPECT_EQ(stored.discNumber, 1);
    EXPECT_EQ(stored.discCount, 2);
    EXPECT_EQ(home.player().countCalls("IITTrack::put_DiscNumber"), 0u);
    EXPECT_EQ(home.player().countCalls("IITTrack::put_DiscCount"), 0u);
}

// Without undo, an empty value leaves its field alone and a nonempty one is written. With undo
// every field is written, so the empty Composer and Year, and the absent TrackNumber and
// TrackCount, all end up empty or 0. Numbers take their leading integer: "1985 (remaster)" gives
// 1985 and "x" gives 0. Disc, bit-rate and the other keys change nothing.
INSTANTIATE_TEST_SUITE_P(
    Results, ClientPlayerWrite,
    ::testing::Values(
        WriteCase{"values_written",
                  {{"TrackTitle", "New"},
                   {"Composer", "Bach"},
                   {"Year", "2001"},
                   {"TrackNumber", "5"},
                   {"TrackCount", "11"}},
                  false,
                  "New",
                  "Bach",
                  2001,
                  5,
                  11},
        WriteCase{"empty_values_left_alone",
                  {{"TrackTitle", ""}, {"Composer", ""}, {"Year", ""}, {"TrackNumber", "7"}},
                  false,
                  "Old Title",
                  "Old Composer",
                  1990,
                  7,
                  10},
        WriteCase{"undo_writes_empty_values",
                  {{"TrackTitle", "Restored"}, {"Composer", ""}, {"Year", ""}},
                  true,
                  "Restored",
                  nullptr,
                  0,
                  0,
                  0},
        WriteCase{"numbers_are_the_leading_integer",
                  {{"Year", "1985 (remaster)"}, {"TrackNumber", "x"}},
                  false,
                  "Old Title",
                  "Old Composer",
                  1985,
                  0,
                  10},
        WriteCase{"disc_and_bitrate_never_written",
                  {{"BitRate", "320"},
                   {"DiskNumber", "2"},
                   {"DisksInSet", "3"},
                   {"Genre_1", "G1"},
                   {"Genre_3", "G3"},
                   {"RelYear", "1999"},
                   {"TUID", "123"}},
                  false,
                  "Old Title",
                  "Old Composer",
                  1990,
                  3,
                  10}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing field makes SetMediaInfo answer false, yet the fields after it are still written.
TEST(ClientPlayerWrite, OneFailingFieldStillWritesTheRest) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path, "Old", "Old Artist");
    // Every put_Year call fails, with the E_FAIL code 0x80004005 that appears in the log line.
    home.player().failAlways("IITTrack::put_Year");
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->SetMediaInfo(path,
                                      result({{"TrackArtist", "A"},
                                              {"TrackTitle", "T"},
                                              {"Year", "2000"},
                                              {"Composer", "C"},
                                              {"Genre_2", "G"},
                                              {"TrackNumber", "2"}}),
                                      "", false));
    const kv::player::StoredTrack stored = *home.player().trackByLocation(path);
    EXPECT_EQ(*stored.artist, "A");
    EXPECT_EQ(*stored.name, "T");
    EXPECT_EQ(*stored.composer, "C");  // written after the failing Year
    EXPECT_EQ(*stored.genre, "G");
    EXPECT_EQ(stored.trackNumber, 2);
    // The track was added without a year, so the failed write leaves it at 0.
    EXPECT_EQ(stored.year, 0);
    EXPECT_EQ(
        home.logCount("CClientPlayerITunesWin::_writeTrackInfo: unable to write Year (0x80004005)"),
        1);
}

// A plain write keeps the comment with its trailing marker. An undo strips the blank line and the
// marker after "notes".
TEST(ClientPlayerWrite, SetMediaInfoNeverMarksButUndoUnmarks) {
    PlayerHome home;
    kv::player::NewTrack track;
    track.location = home.mediaFile("m/a.mp3");
    track.comment = "notes\r\n\r\nCleaned by Kivoro!";
    home.player().addTrack(track);
    CKivoroClientPlayerPtr player = home.connect();

    ASSERT_TRUE(player->SetMediaInfo(track.location, result({{"TrackTitle", "T"}}), "", false));
    EXPECT_EQ(*home.player().trackByLocation(track.location)->comment, *track.comment);
    ASSERT_TRUE(player->SetMediaInfo(track.location, result({{"TrackTitle", "T"}}), "", true));
    EXPECT_EQ(*home.player().trackByLocation(track.location)->comment, "notes");
}

// When the comment cannot be read, the undo answers false and writes no comment, so text it never
// saw is kept.
TEST(ClientPlayerWrite, AnUnreadableCommentIsNotOverwritten) {
    PlayerHome home;
    kv::player::NewTrack track;
    track.location = home.mediaFile("m/a.mp3");
    track.comment = "precious\r\n\r\nCleaned by Kivoro!";
    home.player().addTrack(track);
    home.player().failOnce("IITTrack::get_Comment");
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->SetMediaInfo(track.location, result({}), "", true));
    EXPECT_EQ(*home.player().trackByLocation(track.location)->comment, *track.comment);
}

// A failed text allocation comes out of PlayFile and SetMediaInfo as std::bad_alloc, not as a
// false answer.
TEST(ClientPlayerWrite, AnUnallocatableTextThrowsOutOfMemory) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path);
    CKivoroClientPlayerPtr player = home.connect();
    kv::player::failTextAllocations(1);
    EXPECT_THROW(player->PlayFile(path), std::bad_alloc);
    kv::player::failTextAllocations(-1);
    EXPECT_THROW(player->SetMediaInfo(path, result({{"TrackTitle", "T"}}), "", false),
                 std::bad_alloc);
    // 0 turns the failure off, after which playback works on the same player.
    kv::player::failTextAllocations(0);
    EXPECT_TRUE(player->PlayFile(path));
}

// An image file adds artwork, which the next read reports as AlbumArt "1". A file that holds no
// image makes the write answer false and is logged once.
TEST(ClientPlayerWrite, ArtworkIsAddedFromTheFile) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path);
    const std::string image = home.file("cover.png");
    kvtest::writeImage(image, "png");
    const std::string notImage = home.file("cover.txt");
    kvtest::writeImage(notImage, "none");
    CKivoroClientPlayerPtr player = home.connect();

    // The result is empty, so the artwork is the only change.
    ASSERT_TRUE(player->SetMediaInfo(path, result({}), image, false));
    auto record = emptyRecord();
    ASSERT_TRUE(player->GetMediaInfo(path, record));
    EXPECT_EQ(record["AlbumArt"], "1");
    EXPECT_FALSE(player->SetMediaInfo(path, result({}), notImage, false));
    EXPECT_EQ(home.logCount("unable to write artwork"), 1);
}

// ------------------------------------------------------------- artwork

struct ArtworkCase {
    // The image format written to the source file, and the extension SaveArtworkToFile should
    // append for it.
    const char* kind;
    const char* extension;
};
void PrintTo(const ArtworkCase& c, std::ostream* os) {
    *os << c.kind;
}

class ClientPlayerSaveArtwork : public ::testing::TestWithParam<ArtworkCase> {};

// Artwork is added from a source file of each format, then saved to a path given without an
// extension.
TEST_P(ClientPlayerSaveArtwork, AppendsTheFormatsExtension) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path);
    const std::string source = home.file(std::string("source.") + GetParam().kind);
    // writeImage returns the bytes it wrote, and the saved file must match them exactly.
    const std::string bytes = kvtest::writeImage(source, GetParam().kind);
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->SetMediaInfo(path, result({}), source, false));

    juce::String artworkPath = home.file("saved/art");
    // The target folder is made here, so that only the artwork write is under test.
    std::filesystem::create_directories(home.file("saved"));
    ASSERT_TRUE(player->SaveArtworkToFile(juce::String(path), artworkPath));
    // The path argument is updated in place with the extension of the artwork's format.
    EXPECT_EQ(artworkPath, juce::String(home.file("saved/art")) + GetParam().extension);
    EXPECT_EQ(kvtest::readFile(artworkPath.toStdString()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClientPlayerSaveArtwork,
                         ::testing::Values(ArtworkCase{"jpg", ".jpg"}, ArtworkCase{"png", ".png"},
                                           ArtworkCase{"bmp", ".bmp"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// An empty target, a track without artwork, and a path not in the library each answer false and
// leave the path argument as it was.
TEST(ClientPlayerSaveArtworkFailures, RefusedCasesLeaveThePathAlone) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path);
    home.addUrlTrack("http://radio.example/stream");
    CKivoroClientPlayerPtr player = home.connect();
    juce::String empty;
    EXPECT_FALSE(player->SaveArtworkToFile(path, empty));
    juce::String artworkPath = home.file("art");
    EXPECT_FALSE(player->SaveArtworkToFile(path, artworkPath));  // no artwork yet
    EXPECT_FALSE(player->SaveArtworkToFile(home.file("m/unknown.mp3"), artworkPath));
    EXPECT_EQ(artworkPath, juce::String(home.file("art")));
}

// ------------------------------------------------------------- playlists

class ClientPlayerPlaylists : public ::testing::Test {
protected:
    // Four library tracks under m/, each named after its file.
    ClientPlayerPlaylists() {
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
            home.addFileTrack(path(name), name);
    }
    std::string path(const std::string& name) const { return home.file("m/" + name); }

    // All playlists and folders of that name, in the player's order.
    std::vector<kv::player::StoredPlaylist> named(const std::string& name) const {
        std::vector<kv::player::StoredPlaylist> found;
        for (const auto& playlist : home.player().playlists())
            if (playlist.name == name) found.push_back(playlist);
        return found;
    }
    // Takes the first folder with the folder name (at throws when there is none) and returns the
    // files of the playlist with the given name inside it. The marker vector makes a missing
    // playlist show up readably in EXPECT_EQ.
    std::vector<std::string> locationsOf(const std::string& name, const std::string& folder) const {
        const std::uint64_t parent = named(folder).at(0).persistentId;
        for (const auto& playlist : named(name))
            if (playlist.parentPersistentId == parent)
                return home.player().playlistLocations(playlist.playlistId);
        return {"<no such playlist>"};
    }

    // Mutable because the const helpers reach the player through it.
    mutable PlayerHome home;
};

// Calling twice makes only three folder creations in all, since the second call finds the folders.
// They come in a fixed order, all at the top level with parent id 0.
TEST_F(ClientPlayerPlaylists, FoldersAreCreatedOnceAtTheTopLevel) {
    CKivoroClientPlayerPtr player = home.connect();
    home.player().setRecording(true);
    ASSERT_TRUE(player->CreatePlaylistFolders());
    ASSERT_TRUE(player->CreatePlaylistFolders());
    EXPECT_EQ(home.player().countCalls("IiTunes::CreateFolderInSource"), 3u);
    std::vector<std::string> order;
    for (const auto& playlist : home.player().playlists())
        if (playlist.specialKind == kv::player::kSpecialKindFolder) order.push_back(playlist.name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"Kivoro: Cleaned", "Kivoro: Not Found", "Kivoro: Dirty"}));
    for (const char* name : {"Kivoro: Cleaned", "Kivoro: Not Found", "Kivoro: Dirty"}) {
        ASSERT_EQ(named(name).size(), 1u) << name;
        EXPECT_EQ(named(name)[0].parentPersistentId, 0u);
    }
    // Each creation is logged once, so the second call logs nothing.
    EXPECT_EQ(home.logCount("_getOrCreateUserFolder: created folder 'Kivoro: Dirty'"), 1);
}

TEST_F(ClientPlayerPlaylists, ANestedFolderOrAPlainPlaylistOfThatNameDoesNotCount) {
    // The second argument makes a folder and the third gives its parent; the plain playlist below
    // passes false.
    const std::int32_t outer = home.player().addPlaylist("Outer", true);
    ASSERT_NE(home.player().addPlaylist("Kivoro: Cleaned", true, outer), 0);
    home.player().addPlaylist("Kivoro: Cleaned", false);
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->CreatePlaylistFolders());
    int topLevelFolders = 0;
    for (const auto& playlist : named("Kivoro: Cleaned"))
        if (playlist.specialKind == kv::player::kSpecialKindFolder &&
            playlist.parentPersistentId == 0)
            ++topLevelFolders;
    // Neither the nested folder nor the plain playlist is taken, so a new top-level folder is made
    // alongside them, giving three entries of that name in all.
    EXPECT_EQ(topLevelFolders, 1);
    EXPECT_EQ(named("Kivoro: Cleaned").size(), 3u);
}

// The first add creates the playlist inside the cleaned folder and adds its files in sorted order.
// The second add reuses the same playlist and appends only the file not yet in it.
TEST_F(ClientPlayerPlaylists, FilesAreAddedSortedAndNeverTwice) {
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->AddToCleanedPlaylist("2024-05-01 10:00",
                                             {path("c.mp3"), path("a.mp3"), path("b.mp3")}));
    EXPECT_EQ(locationsOf("2024-05-01 10:00", "Kivoro: Cleaned"),
              (std::vector<std::string>{path("a.mp3"), path("b.mp3"), path("c.mp3")}));

    // b.mp3 is already there and d.mp3 is new.
    ASSERT_TRUE(player->AddToCleanedPlaylist("2024-05-01 10:00", {path("d.mp3"), path("b.mp3")}));
    EXPECT_EQ(
        locationsOf("2024-05-01 10:00", "Kivoro: Cleaned"),
        (std::vector<std::string>{path("a.mp3"), path("b.mp3"), path("c.mp3"), path("d.mp3")}));
    // The playlist is found again, not made twice.
    EXPECT_EQ(named("2024-05-01 10:00").size(), 1u);
}

// Paths are exact and sorted as text in which case counts: "C.mp3" is a
// file of its own (not "c.mp3") and sorts before "a.mp3".
TEST_F(ClientPlayerPlaylists, TwoFilesDifferingOnlyInCaseAreTwoTracks) {
    const std::string upperC = home.file("m/C.mp3");
    std::filesystem::create_directories(home.file("m"));
    // The uppercase file exists on disk but not in the library.
    ASSERT_TRUE(kvtest::writeFile(upperC, "audio"));
    const std::int32_t lowerId = home.player().trackByLocation(path("c.mp3"))->trackId;
    CKivoroClientPlayerPtr player = home.connect();
    // Adding a file the library does not know makes the player import it as a new track.
    ASSERT_TRUE(player->AddToCleanedPlaylist("p", {juce::String(path("a.mp3")), juce::String(upperC)}));
    EXPECT_EQ(locationsOf("p", "Kivoro: Cleaned"), (std::vector<std::string>{upperC, path("a.mp3")}));
    ASSERT_TRUE(home.player().trackByLocation(upperC).has_value()) << "joined the library";
    // The imported track gets its own id, and the lowercase track keeps its id.
    EXPECT_NE(home.player().trackByLocation(upperC)->trackId, lowerId);
    EXPECT_EQ(home.player().trackByLocation(path("c.mp3"))->trackId, lowerId);

    // The playlist holds "C.mp3", not "c.mp3": adding "c.mp3" adds that one.
    home.player().setRecording(true);
    ASSERT_TRUE(player->AddToCleanedPlaylist("p", {juce::String(path("c.mp3")), juce::String(upperC)}));
    // Only c.mp3 is new, so the last call is one batch add of a single file.
    EXPECT_EQ(home.player().recordedCalls().back(), "IITUserPlaylist::AddFiles(1)");
    EXPECT_EQ(locationsOf("p", "Kivoro: Cleaned"),
              (std::vector<std::string>{upperC, path("a.mp3"), path("c.mp3")}));
}

// Membership is by exact path: the files already in the playlist are left
// out of the one batch that adds the rest.
TEST_F(ClientPlayerPlaylists, FilesAlreadyInThePlaylistAreLeftOutOfTheBatch) {
    // The first add puts a.mp3 in the playlist; the second lists a.mp3 again plus b.mp3 twice.
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->AddToDirtyPlaylist("p", {path("a.mp3")}));
    home.player().setRecording(true);
    ASSERT_TRUE(player->AddToDirtyPlaylist(
        "p", {juce::String(path("a.mp3")), juce::String(path("b.mp3")), juce::String(path("b.mp3"))}));
    // Only one b.mp3 is added: the file already present is left out and the duplicate in the list
    // counts once.
    EXPECT_EQ(home.player().countCalls("IITUserPlaylist::AddFiles(1)"), 1u);
    // No single-file add calls are made at all; every file goes in through the batch.
    EXPECT_EQ(home.player().countCalls("IITUserPlaylist::AddFile("), 0u);
    EXPECT_EQ(locationsOf("p", "Kivoro: Dirty"),
              (std::vector<std::string>{path("a.mp3"), path("b.mp3")}));
}

// Playlists of the same name in the not-found and dirty folders are separate, each holding only
// its own file.
TEST_F(ClientPlayerPlaylists, EachFolderHasItsOwnPlaylistOfAName) {
    CKivoroClientPlayerPtr player = home.connect();
    ASSERT_TRUE(player->AddToNotFoundPlaylist("same", {path("a.mp3")}));
    ASSERT_TRUE(player->AddToDirtyPlaylist("same", {path("b.mp3")}));
    EXPECT_EQ(locationsOf("same", "Kivoro: Not Found"), (std::vector<std::string>{path("a.mp3")}));
    EXPECT_EQ(locationsOf("same", "Kivoro: Dirty"), (std::vector<std::string>{path("b.mp3")}));
}

TEST_F(ClientPlayerPlaylists, AFileThatCannotBeAddedIsLoggedAndTheRestGoIn) {
    CKivoroClientPlayerPtr player = home.connect();
    const std::string missing = home.file("nowhere/x.mp3");
    // A file that cannot be added is logged with its path, while the call still answers true and
    // the other file goes in.
    EXPECT_TRUE(player->AddToCleanedPlaylist("p", {missing, path("a.mp3")}));
    EXPECT_EQ(home.logCount("_addTracksToPlaylist: AddFile() error for track " + missing), 1);
    EXPECT_EQ(locationsOf("p", "Kivoro: Cleaned"), (std::vector<std::string>{path("a.mp3")}));
}

// When the folders cannot be created, the add answers false and stops before any playlist is made;
// each failure is logged once.
TEST_F(ClientPlayerPlaylists, FolderCreationFailureStopsTheAdd) {
    home.player().failAlways("IiTunes::CreateFolderInSource");
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->AddToCleanedPlaylist("p", {path("a.mp3")}));
    EXPECT_EQ(home.logCount("_addTracksToPlaylist: error creating top-level playlist folders."), 1);
    EXPECT_EQ(home.logCount("_getOrCreateUserFolder: CreateFolderInSource() error"), 1);
}

TEST_F(ClientPlayerPlaylists, LibrarySourceErrorsAreLogged) {
    // Fails only the first source fetch; the log numbers the source from 1.
    home.player().failOnce("IITSourceCollection::get_Item");
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_FALSE(player->CreatePlaylistFolders());
    EXPECT_EQ(home.logCount("_getLibrarySource: error getting source 1. aborting."), 1);
    home.player().failOnce("IITSource::get_Kind");
    // Each fault is injected once, so the third call finds the source and succeeds.
    EXPECT_FALSE(player->CreatePlaylistFolders());
    EXPECT_EQ(home.logCount("_getLibrarySource: error getting type of source 1. aborting."), 1);
    EXPECT_TRUE(player->CreatePlaylistFolders());
}

// Failures while the program walks the player's sources, playlists and
// tracks: each is logged with its own line and ends the operation or skips
// the item, as the row says.
struct PlaylistFault {
    const char* name;
    const char* call;      // the failing call, once
    int skip;              // matching calls that pass first
    const char* playlist;  // the playlist asked for ("p" exists already)
    bool result;           // AddToCleanedPlaylist's answer
    const char* logged;
};
void PrintTo(const PlaylistFault& c, std::ostream* os) {
    *os << c.name;
}

// a.mp3 fills "p" during setup, and b.mp3 is the file added under the fault.
class ClientPlayerPlaylistFaults : public ::testing::TestWithParam<PlaylistFault> {
protected:
    ClientPlayerPlaylistFaults() {
        for (const char* name : {"a.mp3", "b.mp3"})
            home.addFileTrack(home.file("m/" + std::string(name)), name);
    }
    PlayerHome home;
};

TEST_P(ClientPlayerPlaylistFaults, Table) {
    const PlaylistFault& c = GetParam();
    CKivoroClientPlayerPtr player = home.connect();
    // The folders exist and playlist "p" holds a file, so that every step
    // of the walk runs.
    ASSERT_TRUE(player->AddToCleanedPlaylist("p", {juce::String(home.file("m/a.mp3"))}));
    // The fault is armed only after the setup add, so it hits the second add. skip lets that many
    // matching calls pass before the one that fails.
    home.player().failOnce(c.call, kv::player::kE_FAIL, c.skip);
    // The answer is false when the library source cannot be found or a needed playlist cannot be
    // created. Failures while walking playlists and tracks are logged, and the call still answers
    // true.
    EXPECT_EQ(player->AddToCleanedPlaylist(c.playlist, {juce::String(home.file("m/b.mp3"))}),
              c.result);
    // The whole log is printed on a mismatch, so the actual line can be seen.
    EXPECT_EQ(home.logCount(c.logged), 1) << home.log();
}

// The playlist_item row lets one item pass and the second fail, which is logged as playlist 2, so
// numbering in the log starts at 1. The create_playlist row asks for "new", since "p" already
// exists and no creation would be tried.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClientPlayerPlaylistFaults,
    ::testing::Values(
        PlaylistFault{"sources", "IiTunes::get_Sources", 0, "p", false,
                      "CClientPlayerITunesWin::_getLibrarySource: error getting source collection. "
                      "aborting."},
        PlaylistFault{"source_count", "IITSourceCollection::get_Count", 0, "p", false,
                      "CClientPlayerITunesWin::_getLibrarySource: error getting collections count. "
                      "aborting."},
        PlaylistFault{
            "playlists", "IITSource::get_Playlists", 0, "p", true,
            "CClientPlayerITunesWin::_getUserPlaylists: error getting playlists of library source. "
            "aborting."},
        PlaylistFault{
            "playlist_count", "IITPlaylistCollection::get_Count", 0, "p", true,
            "CClientPlayerITunesWin::_getUserPlaylists: error getting library playlists count. "
            "aborting."},
        PlaylistFault{"playlist_item", "IITPlaylistCollection::get_Item", 1, "p", true,
                      "CClientPlayerITunesWin::_getUserPlaylists: error getting playlist 2."},
        PlaylistFault{
            "playlist_kind", "IITPlaylist::get_Kind", 0, "p", true,
            "CClientPlayerITunesWin::_getUserPlaylists: error getting type of playlist 1."},
        PlaylistFault{"playlist_name", "IITPlaylist::get_Name", 0, "p", true,
                      "CClientPlayerITunesWin::_getUserPlaylists: get_Name() error"},
        PlaylistFault{"user_playlist_query", "IITUserPlaylist::QueryInterface", 0, "p", true,
                      "CClientPlayerITunesWin::_getUserPlaylists: QueryInterface() error"},
        PlaylistFault{
            "folder_kind", "IITUserPlaylist::get_SpecialKind", 0, "p", true,
            "CClientPlayerITunesWin::_getOrCreateUserFolder: unable to confirm folder type: "
            "get_SpecialKind() error"},
        PlaylistFault{"folder_parent", "IITUserPlaylist::get_Parent", 0, "p", true,
                      "CClientPlayerITunesWin::_getOrCreateUserFolder: get_Parent() error."},
        // Three folders checked by CreatePlaylistFolders, the cleaned folder
        // again: the fifth SpecialKind is the playlist's, the fifth Parent
        // the one _isParentOf reads.
        PlaylistFault{
            "playlist_special_kind", "IITUserPlaylist::get_SpecialKind", 4, "p", true,
            "CClientPlayerITunesWin::_getOrCreateUserPlaylist: unable to confirm playlist type: "
            "get_SpecialKind() error"},
        PlaylistFault{"playlist_parent", "IITUserPlaylist::get_Parent", 4, "p", true,
                      "CClientPlayerITunesWin::_isParentOf: get_Parent() error."},
        PlaylistFault{"parent_id", "IITPlaylist::GetITObjectIDs", 0, "p", true,
                      "CClientPlayerITunesWin::_isParentOf: getPlaylistID() error"},
        PlaylistFault{
            "create_playlist", "IITUserPlaylist::CreatePlaylist", 0, "new", false,
            "CClientPlayerITunesWin::_getOrCreateUserPlaylist: CreatePlaylistInSource() error"},
        PlaylistFault{"track_count", "IITTrackCollection::get_Count", 0, "p", true,
                      "CClientPlayerITunesWin::_addTracksToPlaylist: get_Count() error."},
        PlaylistFault{"track_kind", "IITTrack::get_Kind", 0, "p", true,
                      "CClientPlayerITunesWin::_addTracksToPlaylist: get_Kind() error."},
        PlaylistFault{"file_track_query", "IITFileOrCDTrack::QueryInterface", 0, "p", true,
                      "CClientPlayerITunesWin::_addTracksToPlaylist: QueryInterface() error."},
        PlaylistFault{"track_location", "IITFileOrCDTrack::get_Location", 0, "p", true,
                      "CClientPlayerITunesWin::_addTracksToPlaylist: get_Location() error."}),
    [](const auto& info) { return std::string(info.param.name); });

// The player writes its library file once its writes pause.
TEST_F(ClientPlayerPlaylists, PlaylistsSurviveInTheLibraryFile) {
    {
        // The block releases the player before the file is read back.
        CKivoroClientPlayerPtr player = home.connect();
        ASSERT_TRUE(player->AddToCleanedPlaylist("kept", {path("b.mp3"), path("a.mp3")}));
    }
    // Polls every 20 ms until the library file names the playlist or ten seconds pass. On timeout,
    // the checks below fail rather than the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kvtest::readFile(home.player().libraryXmlPath()).find("<string>kept</string>") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A fresh player loads the saved library folder, so what follows reads only what was written
    // to disk.
    auto reopened = kv::player::StandInPlayer::open(home.libraryFolder());
    ASSERT_NE(reopened, nullptr);
    std::int32_t folderId = 0;
    std::uint64_t folderPid = 0;
    for (const auto& playlist : reopened->playlists())
        if (playlist.name == "Kivoro: Cleaned")
            folderId = playlist.playlistId, folderPid = playlist.persistentId;
    // Zero means the folder was not in the saved file.
    ASSERT_NE(folderId, 0);
    bool found = false;
    for (const auto& playlist : reopened->playlists()) {
        if (playlist.name != "kept") continue;
        found = true;
        // The saved playlist keeps its folder as parent and its files in sorted order, a.mp3
        // before b.mp3, even though b.mp3 was given first.
        EXPECT_EQ(playlist.parentPersistentId, folderPid);
        EXPECT_EQ(reopened->playlistLocations(playlist.playlistId),
                  (std::vector<std::string>{path("a.mp3"), path("b.mp3")}));
    }
    EXPECT_TRUE(found);
}

// ------------------------------------------------------------- references

TEST(ClientPlayerReferences, AnIteratorKeepsItsPlayerAlive) {
    PlayerHome home;
    home.addFileTrack(home.file("m/a.mp3"), "A");
    // A player created directly starts with one reference, held by this test.
    CKivoroClientPlayer* player = new CClientPlayerITunesWin();
    CKivoroPlayerIterator* iterator = player->CreateLibraryIterator();
    ASSERT_NE(iterator, nullptr);
    // Creating the iterator took a second reference to the player.
    EXPECT_EQ(player->getReferenceCount(), 2);
    EXPECT_EQ(player->Release(), 1);  // the iterator still holds the player
    juce::String filename;
    // The iterator still works after the test has given up its own reference.
    ASSERT_TRUE(iterator->GetNextFilename(filename));
    EXPECT_EQ(filename, juce::String(home.file("m/a.mp3")));
    EXPECT_GT(home.player().liveObjects(), 0);
    iterator->Release();  // gives back the last reference: the player goes
    EXPECT_EQ(home.player().liveObjects(), 0);
}

// Eight threads each add and drop 5000 references. The count must end at exactly 1, the reference
// held by player itself.
TEST(ClientPlayerReferences, CountingIsSafeAcrossThreads) {
    PlayerHome home;
    CKivoroClientPlayerPtr player = home.connect();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                player->AddRef();
                player->Release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(player->getReferenceCount(), 1);
}

// ------------------------------------------------------------- playback

TEST(ClientPlayerPlayback, StateFollowsThePlayer) {
    PlayerHome home;
    const std::string path = home.file("m/a.mp3");
    home.addFileTrack(path, "Playing Song");
    CKivoroClientPlayerPtr player = home.connect();
    // Before anything is played, the player counts as stopped and has no current track to report.
    EXPECT_TRUE(player->isStopped());
    EXPECT_FALSE(player->isPlaying());
    auto record = emptyRecord();
    EXPECT_FALSE(player->GetCurrentMediaInfo(record));

    ASSERT_TRUE(player->PlayFile(path));
    // PlayFile starts that track, which becomes the current one reported below.
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(player->isStopped());
    ASSERT_TRUE(player->GetCurrentMediaInfo(record));
    EXPECT_EQ(record["TrackTitle"], "Playing Song");

    // Pause counts as stopped, not as a third state.
    ASSERT_TRUE(player->Pause());
    EXPECT_TRUE(player->isStopped());
    ASSERT_TRUE(player->Play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(player->Stop());
    EXPECT_TRUE(player->isStopped());
    // A path that was never added cannot be played.
    EXPECT_FALSE(player->PlayFile(home.file("m/missing.mp3")));
    // A failing pause call turns into a false answer.
    home.player().failOnce("IiTunes::Pause");
    EXPECT_FALSE(player->Pause());
}

struct ModeCase {
    const char* name;
    bool shuffle;
    // The player's repeat setting: off, one or all.
    std::int32_t repeat;
    bool mini;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientPlayerModes : public ::testing::TestWithParam<ModeCase> {};

// Each mode is set on the player before connecting and read back through its query. The repeat
// setting maps to two separate answers.
TEST_P(ClientPlayerModes, Table) {
    const ModeCase& c = GetParam();
    PlayerHome home;
    home.player().setShuffle(c.shuffle);
    home.player().setSongRepeat(c.repeat);
    home.player().setMiniPlayer(c.mini);
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_EQ(player->isShuffle(), c.shuffle);
    EXPECT_EQ(player->isRepeatOne(), c.repeat == kv::player::kRepeatOne);
    EXPECT_EQ(player->isRepeatAll(), c.repeat == kv::player::kRepeatAll);
    EXPECT_EQ(player->isMiniPlayer(), c.mini);
}

// The three rows turn shuffle and the mini player both on and off, and cover each repeat value.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClientPlayerModes,
    ::testing::Values(ModeCase{"plain", false, kv::player::kRepeatOff, false},
                      ModeCase{"shuffle_repeat_one", true, kv::player::kRepeatOne, false},
                      ModeCase{"repeat_all_mini", false, kv::player::kRepeatAll, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
