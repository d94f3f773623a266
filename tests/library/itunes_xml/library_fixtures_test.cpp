// Library files shaped as players of several ages wrote them: key orders,
// line endings, locations and odd values differ; the index and the records
// must not.
#include <gtest/gtest.h>

#include "library/itunes_xml/itunes_tracks.h"
#include "library/itunes_xml/location.h"
#include "tests/library/itunes_xml/xml_test_home.h"

namespace kvtest {
namespace {

// KV_SOURCE_DIR prefixes the path, so fixtures are read from the source tree whatever the working
// directory.
std::string fixture(const std::string& name) {
    return std::string(KV_SOURCE_DIR) + "/tests/library/itunes_xml/fixtures/" + name;
}

// Only the keys listed in values are checked; other keys in the record are ignored.
struct ExpectedTrack {
    std::map<std::string, std::string> values;  // key -> text; "-" for a missing key
    std::string path;                           // locationToFilename of "Location"
    int position;                               // in the master playlist, -1 for none
};

struct FixtureCase {
    const char* file;
    std::vector<ExpectedTrack> tracks;
};

class LibraryFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Each fixture is read twice, into records by KivoroItunesParser and into an ItunesTracks index
// with a fixed clock. Record i is checked against expected track i, so the expected list must
// follow the file's track order.
TEST_P(LibraryFixtures, RecordsIndexAndPositionsMatchTheFile) {
    XmlTestHome xml;
    const FixtureCase& c = GetParam();
    const auto records = parseRecords<KivoroItunesParser>(fixture(c.file));
    ASSERT_EQ(records.size(), c.tracks.size());
    ItunesTracks::Environment environment;
    environment.findLibraryFile = [&] { return juce::String(fixture(c.file)); };
    environment.clockMs = [] { return 1000; };
    ItunesTracks index(environment);
    for (size_t i = 0; i < records.size(); ++i) {
        const ExpectedTrack& expected = c.tracks[i];
        for (const auto& [key, value] : expected.values) {
            if (value == "-")
                EXPECT_FALSE(records[i].containsKey(key)) << key;
            else
                EXPECT_EQ(text(records[i][key]), value) << key;
        }
        const juce::String path = locationToFilename(records[i]["Location"]);
        EXPECT_EQ(text(path), expected.path);
        // A location that yields no path, such as the URL track, is not looked up in the index.
        if (path.isNotEmpty()) {
            EXPECT_EQ(index._getTrackOrder(path), expected.position) << expected.path;
            EXPECT_FALSE(index.getPersistentId(path).isNotFound()) << expected.path;
        }
    }
    // On failure xml.log() is printed, so the message shows which lines were logged.
    EXPECT_EQ(xml.logCount(3, ""), 0) << xml.log();
    EXPECT_EQ(xml.logCount(4, ""), 0) << xml.log();
}

// The expected values fix how odd text survives. A lone space or tab, embedded newlines with
// trailing blank lines, and empty strings are kept as written, and "-" marks a key the record must
// not hold. Positions show the master playlist ordering tracks differently from the Tracks
// dictionary.
INSTANTIATE_TEST_SUITE_P(
    Players, LibraryFixtures,
    ::testing::Values(
        FixtureCase{"windows_v4.xml",
                    {{{{"Track ID", "35"},
                       {"Artist", "Kruder & Dorfmeister"},
                       {"Album", "The K&D Sessions"},
                       {"Year", "1998"},
                       {"Track Number", "4"},
                       {"Play Date UTC", "2005-03-03T21:23:54Z"}},
                      "C:/Documents and Settings/Jo/My Documents/My Music/iTunes/iTunes "
                      "Music/Kruder & Dorfmeister/04 Trans Euro Express.mp3",
                      2},
                     {{{"Name", "Caf\xC3\xA9 del Mar"}, {"Genre", " "}, {"Album", "-"}},
                      "//nas/music/Energy 52/Caf\xC3\xA9 del Mar.mp3",
                      1},
                     {{{"Track Type", "URL"}}, "", -1}}},
        FixtureCase{
            "mac_v9.xml",
            {{{{"Artist", "Dillon Francis & Kygo"},
               {"Album", "Summer\tHits"},
               {"Genre", "\t"},
               {"Comments", "first line\n  second line, indented\n\n"},
               {"Compilation", ""},
               {"Artwork Count", "1"},
               {"Podcast", "-"}},
              "/Users/jo/Music/iTunes/iTunes Media/Music/Compilations/Summer Hits/1-12 "
              "Find Me.m4a",
              2},
             {{{"Name", "Episode 12 \xE2\x80\x94 Q&A"}, {"Podcast", "true"}, {"Unplayed", ""}},
              "/Users/jo/Music/iTunes/iTunes Media/Podcasts/The Show/Episode 12.mp3",
              1}}},
        FixtureCase{"newer_v12.xml",
                    {{{{"Name", "Here She Comes Again"},
                       {"Artist", "R\xC3\xB6yksopp"},
                       {"Album Artist", "R\xC3\xB6yksopp"},
                       {"Track Number", "7"},
                       {"Year", "2018"},
                       {"Artwork Count", "1"}},
                      "C:/Users/jo/Music/iTunes/iTunes Media/Music/R\xC3\xB6yksopp/07 Here She "
                      "Comes Again.mp3",
                      2},
                     {{{"Name", "Kerala"}, {"Genre", "Downtempo"}},
                      "/home/jo/Music/Bonobo/Kerala.flac",
                      1}}}),
    [](const auto& info) {
        // The test name is the file name up to its first dot; for example, windows_v4.xml gives
        // windows_v4.
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace kvtest
