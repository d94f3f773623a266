/*
 * Runs CKivoroAnalyzer against a player home and a host that records every code it posts, then
 * checks the gap counters, the dirty-file list and the codes sent. Fixture tests build the library
 * in a fixed order: add() puts tracks into the player, freezeLibraryFile() snapshots its library
 * file and only then gives art to the artLater tracks, and analyze() pumps until 354, the code the
 * tests treat as the end. Other tests write library XML by hand, stop the run from host callbacks,
 * or call countTracks on crafted files.
 */
#include "library/analyzer/kivoro_analyzer.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/library/analyzer/analyzer_fixture.h"
#include "tests/library/itunes_xml/library_xml.h"
#include "utl/log/syslog.h"

namespace kvtest {
namespace {

// Tags and flags for one track passed to add(). The defaults give a track with no gap, so each
// test sets only the fields it wants missing or spoiled; a year or track number of 0 is how the
// bare track lacks them.
struct Values {
    std::optional<std::string> name = std::string("Blue");
    std::optional<std::string> artist = std::string("Miles");
    std::optional<std::string> album = std::string("Kind of Blue");
    std::optional<std::string> genre = std::string("Jazz");
    int year = 1959;
    int trackNumber = 1;
    bool artwork = true;    // in the library file the analyzer reads
    bool artLater = false;  // added in the player after the file was written
    bool onDisk = true;
};

// The members last for the whole test, so host.codes gathers codes across runs. analyze() replaces
// the analyzer on each call.
class AnalyzerTest : public ::testing::Test {
protected:
    AnalyzerTest() : host(home) { utl::setlogmask(0xFF); }

    // Adds one track to the player at music/<name>.mp3 under home and returns that path. The art
    // is given only after the track is added, so a track with artwork false has none anywhere
    // until freezeLibraryFile gives it to the artLater ones.
    std::string add(const std::string& name, const Values& v) {
        const std::string path = home.file("music/" + name + ".mp3");
        if (v.onDisk) touch(path);
        kv::player::NewTrack track;
        track.location = path;
        track.name = v.name;
        track.artist = v.artist;
        track.album = v.album;
        track.genre = v.genre;
        track.year = v.year;
        track.trackNumber = v.trackNumber;
        home.player().addTrack(track);
        if (v.artwork) giveArt(path);
        if (v.artLater) later.push_back(path);
        return path;
    }
    // Writes cover.jpg under home and sets it as the track's art through a player connection.
    // Every call rewrites the same image.
    void giveArt(const std::string& path) {
        const std::string image = home.file("cover.jpg");
        writeImage(image, "jpg");
        ASSERT_TRUE(home.connect()->SetMediaInfo(juce::String(path), CMusicIDTrackResult(),
                                                 juce::String(image), false));
    }
    // The analyzer reads the library file as it is now; the art that tracks
    // get afterwards is known only to the player.
    void freezeLibraryFile() {
        // The snapshot has to come before the late art. In the other order the library file would
        // already show the art, and the double check would have nothing to take back.
        host.libraryFile = snapshotLibrary(home);
        for (const std::string& path : later) giveArt(path);
    }
    // Builds a fresh analyzer on each call, starts it, pumps until 354 appears in host.codes
    // (printing the player's log on failure), then stops it. host.codes is not cleared here, so a
    // test that runs twice clears it itself.
    void analyze() {
        analyzer = std::make_unique<CKivoroAnalyzer>("analyzer", host);
        ASSERT_TRUE(analyzer->start());
        ASSERT_TRUE(pumpUntil([this] { return contains(host.codes, 354); })) << home.log();
        ASSERT_TRUE(analyzer->stop());
    }
    int progressPosts() const {
        return static_cast<int>(std::count(host.codes.begin(), host.codes.end(), 355));
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    PlayerHome home{"7.6.0.29"};
    RecordingAnalyzerHost host;
    std::vector<std::string> later;
    // Declared last, so it is destroyed before the host it was built with.
    std::unique_ptr<CKivoroAnalyzer> analyzer;
};

// Four tracks lack art in the library file. art-found and year-art get it afterwards, so the
// double check takes missingArtwork from 4 to 2, leaving art-only and gone, which the player
// cannot find. Nine tracks are dirty in the file; art-found lacked only art and comes off, while
// year-art still lacks its year, which gives 8.
TEST_F(AnalyzerTest, CountsEachGapAndTheDoubleCheckTakesBackArtThePlayerHas) {
    add("complete", {});
    // A file without a title shows its file's name, here a default one.
    add("Track 7", {.name = std::nullopt});
    // A title that reads like a default track name or like a file name counts as missing, as the
    // nameless track does, giving three missing names.
    add("track01", {.name = std::string("Track 01")});
    add("filename", {.name = std::string("song.mp3")});
    add("unknown", {.artist = std::string("Unknown Artist")});
    // One track lacks album, genre, year and number: one each for those counters, and one of the
    // two missing years.
    add("bare", {.album = std::nullopt, .genre = std::nullopt, .year = 0, .trackNumber = 0});
    const std::string artOnly = add("art-only", {.artwork = false});
    const std::string artFound = add("art-found", {.artwork = false, .artLater = true});
    const std::string yearAndArt = add("year-art", {.year = 0, .artwork = false, .artLater = true});
    // This file is never written to disk, so the double check logs that it was not found, and its
    // missing art stays counted.
    const std::string gone = add("gone", {.artwork = false, .onDisk = false});
    freezeLibraryFile();
    analyze();

    const AnalyzerResult& r = analyzer->result();
    EXPECT_EQ(r.numberOfTracksInCollection, 10);
    EXPECT_EQ(r.numberOfTracksAnalyzed, 10);
    EXPECT_EQ(r.missingTrackName, 3);
    EXPECT_EQ(r.missingTrackArtist, 1);
    EXPECT_EQ(r.missingAlbumName, 1);
    EXPECT_EQ(r.missingTrackNumber, 1);
    EXPECT_EQ(r.missingGenre, 1);
    EXPECT_EQ(r.missingYear, 2);
    EXPECT_EQ(r.missingArtwork, 2) << "art-found and year-art have art in the player";
    EXPECT_EQ(r.numberOfDirtyTracks, 8) << "year-art is still dirty for its year";
    // The double check corrects the counters only.
    EXPECT_EQ(analyzer->dirtyFiles().size(), 9);
    EXPECT_TRUE(analyzer->dirtyFiles().contains(juce::String(artFound)));
    EXPECT_TRUE(analyzer->dirtyFiles().contains(juce::String(gone)));
    EXPECT_FALSE(analyzer->dirtyFiles().contains(juce::String(home.file("music/complete.mp3"))));
    EXPECT_EQ(home.logCount("CKivoroAnalyzer::_filterInternalCoverArt_pre771: track '" + gone +
                            "' not found."),
              1);

    // The first code is 353, and the run ends with one last 355 followed by 354.
    ASSERT_GE(host.codes.size(), 3u);
    EXPECT_EQ(host.codes.front(), 353);
    EXPECT_EQ(std::vector<int>(host.codes.end() - 2, host.codes.end()),
              (std::vector<int>{355, 354}));
    (void)artOnly;
    (void)yearAndArt;
}

// The library file is snapshotted before the art is set, so both counters start at 2. The loop
// runs once by track position, and once with trackOrder returning -1, which leaves the correction
// to the library walk.
TEST_F(AnalyzerTest, TwoTracksOfOneFileAreCorrectedOnceAndExactly) {
    // Both tracks of the file counted as missing art; the player has art for
    // the file. Whichever pass finds it, both come off, and only once.
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "library walk" : "by position");
        PlayerHome own{"7.6.0.29"};
        RecordingAnalyzerHost ownHost(own);
        const std::string path = own.file("music/shared.mp3");
        touch(path);
        kv::player::NewTrack track;
        track.location = path;
        track.name = "Shared";
        track.artist = "A";
        track.album = "B";
        track.genre = "C";
        track.year = 2001;
        track.trackNumber = 1;
        own.player().addTracks({track, track});
        ownHost.libraryFile = snapshotLibrary(own);
        // The art is in the file, so the player shows it on both tracks.
        const std::string image = own.file("cover.jpg");
        writeImage(image, "jpg");
        {
            CKivoroClientPlayerPtr player = own.connect();
            CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
            ASSERT_TRUE(iterator);
            for (int position : {1, 2})
                ASSERT_TRUE(iterator->SetMediaInfo(position, CMusicIDTrackResult(),
                                                   juce::String(image), false));
        }
        if (walk) ownHost.trackOrder = [](const juce::String&) { return -1; };
        std::vector<int> seen;
        CKivoroAnalyzer ownAnalyzer("analyzer", ownHost);
        // Samples both counters at every progress post. A value that went below zero at any point
        // in the run then fails the check below, not only a wrong end value.
        ownHost.onNotify = [&](int code) {
            if (code == 355) {
                seen.push_back(ownAnalyzer.result().missingArtwork);
                seen.push_back(ownAnalyzer.result().numberOfDirtyTracks);
            }
        };
        ownAnalyzer.start();
        ASSERT_TRUE(pumpUntil([&] { return contains(ownHost.codes, 354); }));
        EXPECT_EQ(ownAnalyzer.result().missingArtwork, 0);
        EXPECT_EQ(ownAnalyzer.result().numberOfDirtyTracks, 0);
        EXPECT_EQ(ownAnalyzer.dirtyFiles().size(), 2);
        for (int value : seen) EXPECT_GE(value, 0);
    }
}

TEST_F(AnalyzerTest, WithoutALibraryFileTheEndIsStillPosted) {
    // The page waits for the end, and no new analysis starts before it.
    struct Case {
        const char* name;
        std::string file;
        const char* line;
    };
    const Case cases[] = {
        {"no file named", "", "unable to create an iTunes Music Library xml File object at"},
        {"file missing", home.file("nowhere/iTunes Music Library.xml"),
         "iTunes Music Library xml file not found at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.codes.clear();
        host.libraryFile = juce::String(c.file);
        analyze();
        // No 353 is posted when there is no file to read, only the closing 355 and 354.
        EXPECT_EQ(host.codes, (std::vector<int>{355, 354}));
        EXPECT_EQ(home.logCount(c.line), 1);
        EXPECT_EQ(analyzer->result().numberOfTracksAnalyzed, 0);
    }
}

std::string xmlLibrary(int tracks, bool persistentIds, const XmlEntries& extra = {}) {
    std::vector<XmlEntries> entries;
    for (int id = 1; id <= tracks; ++id) {
        // Sixteen zero-padded upper-case hex digits plus the terminating NUL fit in 17 bytes; id
        // 26 gives 000000000000001A.
        char pid[17];
        std::snprintf(pid, sizeof pid, "%016X", id);
        XmlEntries values = {{"Artist", xmlString("A")},      {"Album", xmlString("B")},
                             {"Genre", xmlString("C")},       {"Year", xmlInteger(2000)},
                             {"Track Number", xmlInteger(1)}, {"Artwork Count", xmlInteger(1)}};
        values.insert(values.end(), extra.begin(), extra.end());
        entries.push_back(xmlTrack(id, "file://localhost/m/" + std::to_string(id) + ".mp3",
                                   persistentIds ? pid : "", values));
    }
    return libraryXml(entries, {{"Library", true, {}}});
}

// 25 tracks give a step of 2. Progress is logged after 0, 2, …, 24 tracks, which is 13 posts, and
// one more 355 comes at the end, so there are 14 between 353 and 354.
TEST_F(AnalyzerTest, ProgressComesEveryTenthOfTheLibrary) {
    host.libraryFile = juce::String(home.file("lib.xml"));
    ASSERT_TRUE(writeFile(home.file("lib.xml"), xmlLibrary(25, true)));
    analyze();
    EXPECT_EQ(analyzer->result().numberOfTracksInCollection, 25);
    EXPECT_EQ(analyzer->result().numberOfDirtyTracks, 0);
    for (int analyzed = 0; analyzed <= 24; ++analyzed)
        EXPECT_EQ(
            home.logCount("sent progress message after " + std::to_string(analyzed) + " tracks"),
            analyzed % 2 == 0 ? 1 : 0)
            << analyzed;
    std::vector<int> expected{353};
    expected.insert(expected.end(), 13 + 1, 355);
    expected.push_back(354);
    EXPECT_EQ(host.codes, expected);
}

TEST_F(AnalyzerTest, ProgressStaysBoundedWhenTheCountComesOutShort) {
    // Without "Persistent ID" lines the fast count finds nothing; a step of
    // zero would post on every one of the 2000 tracks.
    host.libraryFile = juce::String(home.file("lib.xml"));
    ASSERT_TRUE(writeFile(home.file("lib.xml"), xmlLibrary(2000, false)));
    analyze();
    EXPECT_EQ(analyzer->result().numberOfTracksAnalyzed, 2000);
    EXPECT_GT(progressPosts(), 10);
    EXPECT_LT(progressPosts(), 100);
}

// The podcast (1) and the movie (2) are skipped and left out of both counts. The stream (4) and
// the compilation (3), which has art but no other tags, are counted, and both are dirty.
TEST_F(AnalyzerTest, PodcastsAndVideosAreNeitherAnalyzedNorCountedAndStreamsListNoFile) {
    std::vector<XmlEntries> entries = {
        xmlTrack(1, "file://localhost/m/1.mp3", "0000000000000001", {{"Podcast", "<true/>"}}),
        xmlTrack(4, "http://radio.example/live", "0000000000000004"),
        xmlTrack(2, "file://localhost/m/2.m4v", "0000000000000002", {{"Movie", "<true/>"}}),
        xmlTrack(3, "file://localhost/m/3.mp3", "0000000000000003",
                 {{"Compilation", "<true/>"}, {"Artwork Count", xmlInteger(1)}}),
    };
    host.libraryFile = juce::String(home.file("lib.xml"));
    ASSERT_TRUE(writeFile(home.file("lib.xml"), libraryXml(entries)));
    // With no player connection the counts stay as the file gave them, and no double check runs.
    host.playerConnected = false;
    analyze();
    EXPECT_EQ(analyzer->result().numberOfTracksInCollection, 2);
    EXPECT_EQ(analyzer->result().numberOfTracksAnalyzed, 2);
    EXPECT_EQ(analyzer->result().numberOfDirtyTracks, 2) << "the stream counts";
    EXPECT_EQ(home.logCount("skipping video or podcast file: file://localhost/m/2.m4v"), 1);
    EXPECT_EQ(analyzer->dirtyFiles(), juce::StringArray("/m/3.mp3"))
        << "no artist, album, genre, year or number; the stream has no file to list";
}

// The values are looked up as the record does, ignoring case: a key the
// player spelt in other letters still counts, the values the analysis does
// not read change nothing. (The parser keeps a boolean only under its own
// spelling.)
TEST_F(AnalyzerTest, ReadsItsKeysInAnyLetterCaseAndNoOthers) {
    // The Name inside Comments sits in its own dict, so track 1 keeps the name xmlTrack gives it
    // and missingTrackName stays 0.
    const XmlEntries filled = {{"ARTIST", xmlString("A")},        {"album", xmlString("B")},
                               {"GeNRe", xmlString("C")},         {"YEAR", xmlInteger(2000)},
                               {"track NUMBER", xmlInteger(1)},   {"artwork count", xmlInteger(1)},
                               {"Comments", "<dict><key>Name</key><string></string></dict>"},
                               {"Kind", "<integer>1</integer>"}};
    // Podcast and TV Show are spelt as the parser keeps them, so tracks 2 and 3 are left out of
    // both counts.
    XmlEntries podcast = filled;
    podcast.push_back({"Podcast", "<true/>"});
    XmlEntries tv = filled;
    tv.push_back({"TV Show", "<true/>"});
    // Track 4 has only an artwork count of 0. It alone is dirty, and it adds one to each counter
    // except missingTrackName.
    XmlEntries gaps = {{"artwork COUNT", xmlInteger(0)}};
    std::vector<XmlEntries> entries = {
        xmlTrack(1, "file://localhost/m/1.mp3", "0000000000000001", filled),
        xmlTrack(2, "file://localhost/m/2.mp3", "0000000000000002", podcast),
        xmlTrack(3, "file://localhost/m/3.mp3", "0000000000000003", tv),
        xmlTrack(4, "file://localhost/m/4.mp3", "0000000000000004", gaps),
    };
    host.libraryFile = juce::String(home.file("lib.xml"));
    ASSERT_TRUE(writeFile(home.file("lib.xml"), libraryXml(entries)));
    host.playerConnected = false;
    analyze();
    const AnalyzerResult& r = analyzer->result();
    EXPECT_EQ(r.numberOfTracksInCollection, 2);
    EXPECT_EQ(r.numberOfTracksAnalyzed, 2);
    EXPECT_EQ(r.numberOfDirtyTracks, 1);
    EXPECT_EQ(r.missingTrackName, 0);
    EXPECT_EQ(r.missingTrackArtist, 1);
    EXPECT_EQ(r.missingAlbumName, 1);
    EXPECT_EQ(r.missingGenre, 1);
    EXPECT_EQ(r.missingYear, 1);
    EXPECT_EQ(r.missingTrackNumber, 1);
    EXPECT_EQ(r.missingArtwork, 1);
    EXPECT_EQ(analyzer->dirtyFiles(), juce::StringArray("/m/4.mp3"));
}

// 20000 tracks keep the parse running long enough to stop it. The first progress post after a
// track was analysed asks the thread to exit, and 354 must still come last.
TEST_F(AnalyzerTest, AStopRequestEndsTheParseHalfWayAndTheEndIsPosted) {
    host.libraryFile = juce::String(home.file("lib.xml"));
    ASSERT_TRUE(writeFile(home.file("lib.xml"), xmlLibrary(20000, true)));
    analyzer = std::make_unique<CKivoroAnalyzer>("analyzer", host);
    host.onNotify = [this](int code) {
        if (code == 355 && analyzer->result().numberOfTracksAnalyzed > 0)
            analyzer->signalThreadShouldExit();
    };
    analyzer->start();
    ASSERT_TRUE(pumpUntil([this] { return contains(host.codes, 354); }));
    EXPECT_LT(analyzer->result().numberOfTracksAnalyzed, 20000);
    EXPECT_EQ(host.codes.back(), 354);
}

// Thirty tracks without art, read from the player's own library file, give the double check thirty
// lookups; the fifth lookup asks the thread to exit.
TEST_F(AnalyzerTest, AStopRequestEndsTheDoubleCheck) {
    for (int i = 0; i < 30; ++i) add("t" + std::to_string(i), {.artwork = false});
    host.libraryFile = juce::String(home.player().libraryXmlPath());
    analyzer = std::make_unique<CKivoroAnalyzer>("analyzer", host);
    host.trackOrder = [this](const juce::String&) {
        if (host.trackOrderAsks == 5) analyzer->signalThreadShouldExit();
        return -1;
    };
    analyzer->start();
    ASSERT_TRUE(pumpUntil([this] { return contains(host.codes, 354); }));
    // The fifth lookup is the last one, and none of the 30 missing-art counts was taken back.
    EXPECT_EQ(host.trackOrderAsks, 5);
    EXPECT_EQ(home.logCount("after random-access sweep"), 0) << "no library walk after a stop";
    EXPECT_EQ(analyzer->result().missingArtwork, 30);
}

// This mirrors the stop test, but the host reporting shutdown on the third lookup ends the double
// check; analyze() still sees 354.
TEST_F(AnalyzerTest, ShuttingDownEndsTheDoubleCheck) {
    for (int i = 0; i < 30; ++i) add("t" + std::to_string(i), {.artwork = false});
    host.libraryFile = juce::String(home.player().libraryXmlPath());
    host.trackOrder = [this](const juce::String&) {
        if (host.trackOrderAsks == 3) host.shuttingDown = true;
        return -1;
    };
    analyze();
    EXPECT_EQ(host.trackOrderAsks, 3);
}

// Two runs share one host. With no connection the run logs and posts no 375; connected, but with
// the library playlist failing, it posts 375 just before 355 and 354. Either way the missing art
// stays counted.
TEST_F(AnalyzerTest, WithoutPlayerOrIteratorTheFileCountsStand) {
    add("a", {.artwork = false});
    host.libraryFile = juce::String(home.player().libraryXmlPath());
    host.playerConnected = false;
    analyze();
    EXPECT_EQ(analyzer->result().missingArtwork, 1);
    EXPECT_EQ(home.logCount("no connection to iTunes. unable to double-check tracks missing "
                            "artworks"),
              1);
    EXPECT_FALSE(contains(host.codes, 375));

    host.codes.clear();
    host.playerConnected = true;
    home.player().failAlways("IiTunes::get_LibraryPlaylist");
    analyze();
    EXPECT_EQ(analyzer->result().missingArtwork, 1);
    ASSERT_GE(host.codes.size(), 3u);
    EXPECT_EQ(std::vector<int>(host.codes.end() - 3, host.codes.end()),
              (std::vector<int>{375, 355, 354}));
}

// Seven tracks give seven Persistent ID lines. The line appended after the playlists is not
// counted, and a file that does not exist counts 0.
TEST(AnalyzerCount, CountsPersistentIdLinesBeforeThePlaylists) {
    TempHome home;
    const std::string path = home.file("lib.xml");
    ASSERT_TRUE(
        writeFile(path, xmlLibrary(7, true) + "<key>Persistent ID</key><string>after</string>\n"));
    EXPECT_EQ(CKivoroAnalyzer::countTracks(juce::File(juce::String(path))), 7);
    EXPECT_EQ(CKivoroAnalyzer::countTracks(juce::File(juce::String(home.file("none.xml")))), 0);
}

// The count reads lines as a line-by-line read with an 8192-byte buffer does:
// a longer line is read in pieces of 8191 bytes, each searched up to its
// first NUL byte; a key is counted once per piece.
TEST(AnalyzerCount, ReadsLongLinesInPiecesAndStopsAtANul) {
    TempHome home;
    const std::string key = "<key>Persistent ID</key>";
    // In 'across two pieces' the key starts at byte 8181, 10 bytes before the first piece ends, so
    // neither piece holds it whole. 9000 bytes of x put the key inside the second piece, bytes
    // 8191 to 16381. A key on the <array> line already falls past the count's end.
    struct Row {
        const char* name;
        std::string text;
        int count;
    } const rows[] = {
        {"one a line", key + "\n" + key + "\n", 2},
        {"two on one line", key + key + "\n", 1},
        {"in the second piece of a long line", std::string(9000, 'x') + key + "\n", 1},
        {"across two pieces", std::string(8191 - 10, 'x') + key + "\n", 0},
        {"after a NUL", "x" + std::string(1, '\0') + key + "\n" + key + "\n", 1},
        {"no newline at the end", key, 1},
        {"the array ends the count", key + "\n<array>" + key + "\n" + key + "\n", 1},
        // Lines of 20,025 bytes, 160 of them (three megabytes): the key of
        // each stands whole in its third piece, wherever the file's reads
        // end.
        {"long lines across large reads",
         [&] {
             std::string text;
             // Each line is 20000 + 24 + 1 = 20025 bytes. Pieces start at 0, 8191 and 16382, so
             // each key, at byte 20000, lies in the third piece.
             for (int line = 0; line < 160; ++line) text += std::string(20000, 'y') + key + "\n";
             return text;
         }(),
         160},
        // Short lines (three megabytes): some key stands across the end of
        // each of the file's reads.
        {"short lines across large reads",
         [&] {
             std::string text;
             for (int line = 0; line < 120000; ++line) text += key + "\n";
             return text;
         }(),
         120000},
        // "<array>" across the end of the first read (at 1,048,576 bytes)
        // still ends the count.
        {"the array across a large read",
         [&] {
             std::string text;
             // 41940 lines of 25 bytes end at 1,048,500. Padding to 1,048,570 puts the 7-byte
             // <array> across byte 1,048,576, and the ten keys after it are not counted.
             for (int line = 0; line < 41940; ++line) text += key + "\n";
             text += std::string(1048570 - text.size(), 'x') + "<array>\n";
             for (int line = 0; line < 10; ++line) text += key + "\n";
             return text;
         }(),
         41940},
        {"a NUL before the key on lines across large reads",
         [&] {
             std::string text;
             // Odd lines put a NUL before the key, so only the 30000 even lines count.
             for (int line = 0; line < 60000; ++line)
                 text += (line % 2 ? std::string(1, '\0') : std::string("y")) + key + "\n";
             return text;
         }(),
         30000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = home.file("count.xml");
        ASSERT_TRUE(writeFile(path, row.text));
        EXPECT_EQ(CKivoroAnalyzer::countTracks(juce::File(juce::String(path))), row.count);
    }
}

}  // namespace
}  // namespace kvtest
