/*
 * Exercises the library XML readers end to end. Each test writes a plist through XmlTestHome, runs
 * KivoroItunesParser or ItunesTrackOrderParser through parseRecords, and checks the
 * StringPairArray records that a listener collects, along with the log. The main parser gives one
 * record per track dictionary and reads the file in kChunkBytes chunks. It stops early when the
 * listener answers false or the XML is malformed, and it reads a temporary copy under TMPDIR that
 * it deletes afterwards. The order parser gives slim track records followed by numbered items from
 * the master playlist only.
 */
#include "library/itunes_xml/itunes_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "library/itunes_xml/itunes_track_order_parser.h"
#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/itunes_xml/xml_test_home.h"
#include "tests/library/player/player_test_support.h"

namespace kvtest {
namespace {

class ItunesParserTest : public ::testing::Test {
protected:
    // stopAfter is passed on to parseRecords, and -1 is its default.
    std::vector<juce::StringPairArray> parse(const std::string& path, int stopAfter = -1) {
        return parseRecords<KivoroItunesParser>(path, stopAfter);
    }
    std::vector<juce::StringPairArray> parseOrder(const std::string& path) {
        return parseRecords<ItunesTrackOrderParser>(path);
    }

    XmlTestHome xml;
};

TEST_F(ItunesParserTest, OneRecordPerTrackWithEveryKeyAndNoPlaylistRecords) {
    const std::string path =
        xml.writeLibrary(libraryXml({xmlTrack(7, "file://localhost/m/a.mp3", "0123456789ABCDEF",
                                              {{"Artist", xmlString("Rock &amp; Roll")},
                                               {"Album", xmlString("Caf\xC3\xA9")},
                                               {"Year", xmlInteger(1999)},
                                               {"Artwork Count", xmlInteger(2)}}),
                                     xmlTrack(9, "", "")},
                                    {{"Library", true, {7, 9}}}));
    // Only the two track dictionaries become records, and the "Library" playlist adds none.
    const auto records = parse(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(text(records[0]["Track ID"]), "7");
    // Name is looked up in lower case here, so the test also relies on the array ignoring case.
    EXPECT_EQ(text(records[0]["name"]), "Song 7") << "keys compare without case";
    // Entities in the file come back decoded.
    EXPECT_EQ(text(records[0]["Artist"]), "Rock & Roll");
    EXPECT_EQ(text(records[0]["Album"]), "Caf\xC3\xA9");
    EXPECT_EQ(text(records[0]["Year"]), "1999");
    EXPECT_EQ(text(records[0]["Artwork Count"]), "2");
    EXPECT_EQ(text(records[0]["Location"]), "file://localhost/m/a.mp3");
    EXPECT_EQ(text(records[0]["Persistent ID"]), "0123456789ABCDEF");
    // Track 9 has an empty location, so it must not inherit track 7's Location.
    EXPECT_FALSE(records[1].containsKey("Location")) << "the record starts empty for each track";
    EXPECT_EQ(xml.logCount("KivoroItunesParser::parse: parsing completed"), 1);
}

TEST_F(ItunesParserTest, OnlyPodcastMovieAndTvShowKeepTheirBooleans) {
    const std::string path =
        xml.writeLibrary(libraryXml({xmlTrack(1, "file://localhost/m/p.mp3", "",
                                              {{"Podcast", "<true/>"},
                                               {"Compilation", "<true/>"},
                                               {"Movie", "<false/>"},
                                               {"TV Show", "<true></true>"},
                                               {"Comments", "<string></string>"}})}));
    const auto records = parse(path);
    ASSERT_EQ(records.size(), 1u);
    // Podcast, Movie and TV Show become the text "true" or "false", and the empty element pair
    // reads as true.
    EXPECT_EQ(text(records[0]["Podcast"]), "true");
    EXPECT_EQ(text(records[0]["Movie"]), "false");
    EXPECT_EQ(text(records[0]["TV Show"]), "true");
    EXPECT_TRUE(records[0].containsKey("Compilation"));
    // Compilation is also a boolean but keeps only an empty value, and an empty string element
    // behaves the same.
    EXPECT_EQ(text(records[0]["Compilation"]), "");
    EXPECT_TRUE(records[0].containsKey("Comments"));
    EXPECT_EQ(text(records[0]["Comments"]), "");
}

TEST_F(ItunesParserTest, AKeyRepeatedInAnotherCaseKeepsItsFirstSpellingAndTheLaterValue) {
    const auto records = parse(xml.writeLibrary(libraryXml(
        {xmlTrack(1, "", "", {{"Artist", xmlString("first")}, {"ARTIST", xmlString("second")}})})));
    ASSERT_EQ(records.size(), 1u);
    const juce::StringPairArray& track = records[0];
    // xmlTrack adds Track ID and Name, so a third key means the second "ARTIST" replaced the first
    // entry instead of adding another.
    EXPECT_EQ(track.size(), 3) << "Track ID, Name and Artist";
    EXPECT_EQ(text(track.getAllKeys()[2]), "Artist");
    EXPECT_EQ(text(track["artist"]), "second");
}

TEST_F(ItunesParserTest, PiecesOfOneValueJoinWithTheirWhiteSpace) {
    const std::string path =
        xml.writeLibrary(libraryXml({xmlTrack(1, "", "",
                                              {{"Artist", xmlString("Simon &amp; Garfunkel")},
                                               {"Comments", xmlString("line1&#10;line2")},
                                               {"Album", xmlString("  padded  ")}})}));
    const auto records = parse(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(text(records[0]["Artist"]), "Simon & Garfunkel");
    // The character reference decodes to a newline joined with the text around it, and the padding
    // of Album survives.
    EXPECT_EQ(text(records[0]["Comments"]), "line1\nline2");
    EXPECT_EQ(text(records[0]["Album"]), "  padded  ");
}

TEST_F(ItunesParserTest, ValuesAcrossChunkBoundariesComeWhole) {
    // Long values and many tracks put chunk boundaries inside names, keys
    // and multi-byte characters.
    std::vector<XmlEntries> tracks;
    // 30000 + 2 + 5000 = 35002 bytes, with a multi-byte character in the middle, so at least one
    // chunk boundary falls inside this one value.
    const std::string longName = std::string(30000, 'x') + "\xC3\xA9" + std::string(5000, 'y');
    for (int id = 1; id <= 300; ++id)
        tracks.push_back(
            xmlTrack(id, "file://localhost/m/%C3%A9" + std::to_string(id) + ".mp3", "",
                     {{"Album", xmlString(id == 150 ? longName : "\xC3\xA9t\xC3\xA9")}}));
    const std::string contents = libraryXml(tracks);
    // At least five chunks make sure that boundaries land inside names, keys and values.
    ASSERT_GT(contents.size(), 5 * KivoroItunesParser::kChunkBytes);
    const auto records = parse(xml.writeLibrary(contents));
    ASSERT_EQ(records.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(text(records[i]["Track ID"]), std::to_string(i + 1));
        // Index 149 is the track with id 150, which carries the long name.
        ASSERT_EQ(text(records[i]["Album"]), i == 149 ? longName : "\xC3\xA9t\xC3\xA9");
    }
}

TEST_F(ItunesParserTest, FileOfExactlyOneChunkEndsCleanly) {
    std::string contents = libraryXml({xmlTrack(1, "file://localhost/m/a.mp3", "")});
    // The comment's opening and closing marks plus the newline take 8 bytes, so the filler of
    // kChunkBytes - size - 8 makes the file exactly one chunk long.
    contents.insert(
        contents.find("<plist"),
        "<!--" + std::string(KivoroItunesParser::kChunkBytes - contents.size() - 8, 'x') + "-->\n");
    ASSERT_EQ(contents.size(), KivoroItunesParser::kChunkBytes);
    EXPECT_EQ(parse(xml.writeLibrary(contents)).size(), 1u);
    EXPECT_EQ(xml.logCount(3, ""), 0) << xml.log();
}

TEST_F(ItunesParserTest, ListenerThatAnswersFalseAfterTheThirdGetsThreeCalls) {
    std::vector<XmlEntries> tracks;
    for (int id = 1; id <= 6; ++id) tracks.push_back(xmlTrack(id, "", ""));
    // After the third track the listener answers false, so only three of the six records arrive
    // and the stop is logged once.
    EXPECT_EQ(parse(xml.writeLibrary(libraryXml(tracks)), 3).size(), 3u);
    EXPECT_EQ(
        xml.logCount("KivoroItunesParser::_endElement: stopping parser on callback's requested."),
        1);
}

TEST_F(ItunesParserTest, MalformedFileKeepsTheRecordsBeforeTheErrorAndLogsIt) {
    std::string contents =
        libraryXml({xmlTrack(1, "", ""), xmlTrack(2, "", ""), xmlTrack(3, "", "")});
    const size_t third = contents.find("<key>3</key>");
    // Track 3 is cut off and given a mismatched closing tag, so tracks 1 and 2 are delivered
    // before the error.
    contents = contents.substr(0, third) + "<key>3</key>\n<dict><key>Name</string></dict>\n";
    EXPECT_EQ(parse(xml.writeLibrary(contents)).size(), 2u);
    EXPECT_EQ(xml.logCount(3, "KivoroItunesParser::parse: mismatched tag at line"), 1) << xml.log();
}

TEST_F(ItunesParserTest, TruncatedFileAndNonXmlStopWithAnError) {
    std::string contents = libraryXml({xmlTrack(1, "", ""), xmlTrack(2, "", "")});
    // 20 bytes past the start of the 12-character "<key>2</key>", the file breaks off inside track
    // 2, leaving only track 1 complete.
    EXPECT_EQ(
        parse(xml.writeLibrary(contents.substr(0, contents.find("<key>2</key>") + 20))).size(), 1u);
    // The length 9 is given explicitly because the embedded NUL would otherwise end the string at
    // its first byte.
    EXPECT_EQ(parse(xml.writeLibrary(std::string("\0\x01garbage", 9), "bin.xml")).size(), 0u);
    // Each of the two broken inputs logs exactly one parse error.
    EXPECT_EQ(xml.logCount(3, "KivoroItunesParser::parse:"), 2) << xml.log();
}

TEST_F(ItunesParserTest, ParsesATemporaryCopyAndRemovesIt) {
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    std::filesystem::create_directories(tmp);
    // A leftover .ixml file must be deleted, while the .txt file beside it must stay.
    ASSERT_TRUE(writeFile(std::string(tmp) + "/stale.ixml", "left from a crash"));
    ASSERT_TRUE(writeFile(std::string(tmp) + "/keep.txt", "not ours"));

    // Takes a snapshot of the temporary copies at every parsed track, so the listing shows the
    // folder as it is while the parse reads its copy.
    class CopyWatcher : public RecordingListener {
    public:
        explicit CopyWatcher(XmlTestHome& home) : home_(home) {}
        bool trackParsed(const juce::StringPairArray& track) override {
            copiesDuringParse = home_.tempCopies();
            return RecordingListener::trackParsed(track);
        }
        std::vector<std::string> copiesDuringParse;
        XmlTestHome& home_;
    } watcher(xml);
    const std::string path = xml.writeLibrary(libraryXml({xmlTrack(1, "", "")}));
    KivoroItunesParser(juce::String(path), &watcher).parse();
    ASSERT_EQ(watcher.records.size(), 1u);
    ASSERT_EQ(watcher.copiesDuringParse.size(), 1u) << "the stale copy goes, ours is read";
    // The single copy seen during the parse is a new one, not the leftover.
    EXPECT_NE(watcher.copiesDuringParse[0], std::string(tmp) + "/stale.ixml");
    EXPECT_TRUE(xml.tempCopies().empty());
    EXPECT_TRUE(std::filesystem::exists(std::string(tmp) + "/keep.txt"));
}

TEST_F(ItunesParserTest, StaleCopiesGoOnceAndAnotherParsesCopyIsNeverTouched) {
    // The importer, the analyzer and the track index parse at the same time:
    // a copy that appears after this process's first parse belongs to a
    // parse under way and must survive every later parse.
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    std::filesystem::create_directories(tmp);
    const std::string stale = std::string(tmp) + "/crashed.ixml";
    ASSERT_TRUE(writeFile(stale, "left by a crash"));
    const std::string path = xml.writeLibrary(libraryXml({xmlTrack(1, "", "")}));
    EXPECT_EQ(parse(path).size(), 1u);
    // Leftovers are removed at this process's first parse.
    EXPECT_FALSE(std::filesystem::exists(stale)) << "stale copies go before the first copy";

    // This copy appears after the first parse, so it is treated as another parse's copy and must
    // never be removed.
    const std::string inUse = std::string(tmp) + "/kvlibbusy00.ixml";
    ASSERT_TRUE(writeFile(inUse, "another parse reads this"));
    for (int round = 0; round < 3; ++round) EXPECT_EQ(parse(path).size(), 1u);
    EXPECT_EQ(readFile(inUse), "another parse reads this");
    // Three more parses leave only the other copy, so each parse removes its own copy.
    EXPECT_EQ(xml.tempCopies(), std::vector<std::string>{inUse}) << "our own copies are gone";
}

TEST_F(ItunesParserTest, WithoutATemporaryFolderTheLibraryFileItselfIsRead) {
    const std::string path = xml.writeLibrary(libraryXml({xmlTrack(1, "", "")}));
    // With TMPDIR gone no copy can be made, so the parser logs the failure and reads the library
    // file in place.
    std::filesystem::remove_all(std::getenv("TMPDIR"));
    EXPECT_EQ(parse(path).size(), 1u);
    EXPECT_EQ(xml.logCount(
                  7, "KivoroItunesParser::parse: unable to make a copy of input xml file " + path),
              1)
        << xml.log();
}

TEST_F(ItunesParserTest, MissingFileGivesNothingBeyondTheCopyMessage) {
    // A missing file only produces the copy message, with no level-3 parse error and no temporary
    // copy left behind.
    EXPECT_TRUE(parse(xml.home.file("none.xml")).empty());
    EXPECT_EQ(xml.logCount("unable to make a copy of input xml file"), 1);
    EXPECT_EQ(xml.logCount(3, ""), 0);
    EXPECT_TRUE(xml.tempCopies().empty());
}

TEST_F(ItunesParserTest, OrderParserNumbersTheMasterPlaylistAndStopsAtTheNextPlaylist) {
    std::vector<XmlEntries> tracks;
    std::vector<int> master;
    for (int id = 1; id <= 501; ++id) {
        tracks.push_back(
            xmlTrack(id, "file://localhost/m/" + std::to_string(id) + ".mp3",
                     "00000000000000" + std::string(id < 10 ? "0" : "") + std::to_string(id % 100),
                     {{"Artist", xmlString("dropped")}}));
        // The master list runs 501, 500, down to 1, so order item i carries Track ID 501 - i and
        // Order i + 1.
        master.push_back(502 - id);  // library order is the reverse of the ids
    }
    const auto records = parseOrder(
        xml.writeLibrary(libraryXml(tracks, {{"Library", true, master}, {"Mine", false, {1, 2}}})));
    // 501 track records plus 501 master items; the items of "Mine" are not read because parsing
    // ends at that playlist.
    ASSERT_EQ(records.size(), 1002u);
    for (int i = 0; i < 501; ++i) {
        const auto& track = records[i];
        // The Artist entry is dropped, so only Location, Track ID and Persistent ID remain.
        EXPECT_EQ(track.size(), 3) << "only Location, Track ID and Persistent ID";
        EXPECT_EQ(text(track["Track ID"]), std::to_string(i + 1));
        EXPECT_FALSE(track.containsKey("Order"));
    }
    for (int i = 0; i < 501; ++i) {
        const auto& item = records[501 + i];
        EXPECT_EQ(text(item["Track ID"]), std::to_string(501 - i));
        EXPECT_EQ(text(item["Order"]), std::to_string(i + 1));
        EXPECT_FALSE(item.containsKey("Location"));
    }
    EXPECT_EQ(xml.logCount("parsing completed"), 1) << "the playlist after the master one ends it";
}

TEST_F(ItunesParserTest, WithoutAMasterPlaylistNoOrderRecordsCome) {
    const auto records =
        parseOrder(xml.writeLibrary(libraryXml({xmlTrack(1, "file://localhost/m/a.mp3", "")},
                                               {{"Mine", false, {1}}, {"Other", false, {1}}})));
    // Both playlists are marked non-master, so neither one's items are emitted.
    ASSERT_EQ(records.size(), 1u) << "only the track: items of other playlists are no records";
    EXPECT_EQ(text(records[0]["Track ID"]), "1");
    EXPECT_FALSE(records[0].containsKey("Order"));
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// The stand-in player keeps each file's identity under a key of its own in
// the library file; the program's reader takes it as any other key, with
// no warning, and every track's values as before.
TEST(ItunesParserOnThePlayersFile, TheStandInsOwnKeysParseWithoutAWarning) {
    // PlayerHome writes its own library file with an extra identity key per track, which must be
    // read like any other key.
    PlayerHome player;
    const std::string song = player.file("m/song.mp3");
    std::filesystem::create_directories(player.file("m"));
    ASSERT_TRUE(writeFile(song, "audio"));
    player.addFileTrack(song, "Song", "Artist");
    // gone.mp3 is never written to disk, yet its track still gives a record.
    player.addFileTrack(player.file("m/gone.mp3"), "Gone", "Nobody");
    const std::string xml = player.player().libraryXmlPath();
    ASSERT_NE(readFile(xml).find("<key>Stand-In File Identity</key>"), std::string::npos);
    const auto records = parseRecords<KivoroItunesParser>(xml);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(text(records[0]["Name"]), "Song");
    EXPECT_EQ(text(records[0]["Artist"]), "Artist");
    EXPECT_EQ(text(records[0]["Location"]), "file://localhost" + song);
    EXPECT_EQ(text(records[1]["Name"]), "Gone");
    // No message about a skipped key is logged.
    EXPECT_EQ(player.logCount("skipped"), 0) << player.log();
    EXPECT_EQ(player.logCount("KivoroItunesParser::parse: parsing completed"), 1) << player.log();
}

TEST(ItunesParserThreads, ParsersOnSeveralThreadsEachReadTheWholeFile) {
    // Each parse reads a copy of its own; none may remove another's.
    XmlTestHome xml;
    std::vector<XmlEntries> tracks;
    for (int id = 1; id <= 200; ++id) tracks.push_back(xmlTrack(id, "", ""));
    const std::string path = xml.writeLibrary(libraryXml(tracks));
    std::vector<std::thread> threads;
    // Each thread writes only its own ten slots at t * 10 + round, so the threads never write the
    // same element.
    std::vector<size_t> counts(8 * 10, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                RecordingListener listener;
                KivoroItunesParser(juce::String(path), &listener).parse();
                counts[static_cast<size_t>(t * 10 + round)] = listener.records.size();
            }
        });
    for (std::thread& thread : threads) thread.join();
    // Each of the 80 parses must see all 200 tracks, and no copies may remain afterwards.
    for (size_t count : counts) EXPECT_EQ(count, 200u);
    EXPECT_TRUE(xml.tempCopies().empty());
}

}  // namespace
}  // namespace kvtest
