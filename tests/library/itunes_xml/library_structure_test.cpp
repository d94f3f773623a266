// Library files whose shape is not the property list the player writes:
// each is walked as far as it is sound, and whatever is skipped is named in
// the log.
#include <gtest/gtest.h>

#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/itunes_xml/xml_test_home.h"

namespace kvtest {
namespace {

// This is the prolog with an external document type as the player writes it. The entity cases
// build their own prolog instead.
const char* const kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// A minimal sound track keyed by its id, named "T" plus the id; track(2), for example, is named
// T2. The expected names therefore show which tracks survived.
std::string track(int id) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" +
           std::to_string(id) + "</integer><key>Name</key><string>T" + std::to_string(id) +
           "</string></dict>";
}

// body is the run of keys and values inside the root dictionary.
std::string plist(const std::string& body) {
    return std::string(kProlog) + "<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// priority is the level of the expected line. It is 3 where the file or its Tracks value is
// refused, 4 where one track or value is skipped, and 7 for the completion line.
struct StructureCase {
    const char* name;
    std::string contents;
    std::vector<std::string> names;  // of the records, in order
    const char* logged;              // a log line that names what was skipped
    int priority;
};

class LibraryStructure : public ::testing::TestWithParam<StructureCase> {};

// names compares the whole record list in order, so an extra or lost record fails the test. The
// named line must appear exactly once at its priority.
TEST_P(LibraryStructure, KeepsWhatIsSoundAndNamesWhatIsSkipped) {
    XmlTestHome xml;
    const StructureCase& c = GetParam();
    EXPECT_EQ(namesOf(parseRecords<KivoroItunesParser>(xml.writeLibrary(c.contents))), c.names);
    EXPECT_EQ(xml.logCount(c.priority, c.logged), 1) << xml.log();
}

// The two sound tracks T1 and T2, shared as the Tracks dictionary of several cases.
const std::string kTracks = "<key>Tracks</key><dict>" + track(1) + track(2) + "</dict>";

// The first five cases read nothing, because the root or the Tracks value has the wrong shape. The
// next six keep every sound track and drop only the bad part: a playlist array before Tracks is
// passed over, a second Tracks dictionary is never read, and a nested array inside a track does
// not end the Tracks dictionary. The two entity cases refuse the file as a whole, whether the
// entity is general or a parameter entity.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryStructure,
    ::testing::Values(
        StructureCase{"root_is_a_bare_dict",
                      std::string(kProlog) + "<dict>" + kTracks + "</dict>",
                      {},
                      "KivoroItunesParser::_startElement: the library file is not a property-list "
                      "dictionary (its root holds <dict>). nothing read.",
                      3},
        StructureCase{
            "plist_holds_an_array",
            std::string(kProlog) + "<plist><array><dict>" + kTracks + "</dict></array></plist>",
            {},
            "is not a property-list dictionary (its root holds <array>)",
            3},
        StructureCase{"empty_plist",
                      std::string(kProlog) + "<plist></plist>",
                      {},
                      "the library file holds no property-list dictionary.",
                      3},
        StructureCase{"no_tracks",
                      plist("<key>Major Version</key><integer>1</integer>"),
                      {},
                      "KivoroItunesParser::_endElement: the library file has no 'Tracks' "
                      "dictionary.",
                      3},
        StructureCase{"tracks_is_an_array",
                      plist("<key>Tracks</key><array>" + track(1) + "</array>"),
                      {},
                      "skipped the 'Tracks' <array>.",
                      3},
        StructureCase{"playlists_before_tracks",
                      plist("<key>Playlists</key><array><dict><key>Name</key><string>L</string>"
                            "<key>Master</key><true/></dict></array>" +
                            kTracks),
                      {"T1", "T2"},
                      "KivoroItunesParser::parse: parsing completed",
                      7},
        StructureCase{"the_first_tracks_dictionary_ends_the_parse",
                      plist(kTracks + "<key>Tracks</key><dict>" + track(3) + "</dict>"),
                      {"T1", "T2"},
                      "KivoroItunesParser::parse: parsing completed",
                      7},
        StructureCase{"track_that_is_not_a_dictionary",
                      plist("<key>Tracks</key><dict>" + track(1) +
                            "<key>5</key><string>x</string>" + track(2) + "</dict>"),
                      {"T1", "T2"},
                      "skipped track 5: a <string> where a track dictionary belongs.",
                      4},
        StructureCase{"array_inside_a_track_does_not_end_the_tracks",
                      plist("<key>Tracks</key><dict><key>1</key><dict><key>Grouping</key><array>"
                            "<string>g</string></array><key>Name</key><string>T1</string></dict>" +
                            track(2) + "</dict><key>Playlists</key><array/>"),
                      {"T1", "T2"},
                      "track 1: skipped the nested <array> of key 'Grouping'.",
                      4},
        StructureCase{"value_without_a_key",
                      plist("<key>Tracks</key><dict><key>1</key><dict><string>lost</string>"
                            "<key>Name</key><string>T1</string></dict></dict>"),
                      {"T1"},
                      "skipped a <string> that has no key in track 1.",
                      4},
        StructureCase{"element_inside_a_value",
                      plist("<key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>T1"
                            "</string><key>Artist</key><string>a<b/>c</string></dict></dict>"),
                      {"T1"},
                      "track 1: skipped the value of key 'Artist': it holds an element <b>.",
                      4},
        StructureCase{"entity_declaration",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"Kruder\">]>\n"
                      "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key>"
                      "<string>&a;</string></dict></dict></dict></plist>",
                      {},
                      "KivoroItunesParser::parse: refused the library file: it declares the "
                      "entity 'a'.",
                      3},
        StructureCase{"parameter_entity_declaration",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY % p \"x\">]>\n" +
                          plist(kTracks).substr(std::string(kProlog).size()),
                      {},
                      "refused the library file: it declares the entity 'p'.",
                      3}),
    [](const auto& info) { return std::string(info.param.name); });

// The entity here is built from repeats of another. As the test name says, the refusal stands
// alone, with no XML error line and no completion line. ItunesTrackOrderParser refuses the file
// too.
TEST(LibraryStructureLog, ARefusedFileLogsNoXmlErrorAndNoCompletion) {
    XmlTestHome xml;
    const std::string path = xml.writeLibrary(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;\">]>\n<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
        "<key>Name</key><string>&lol2;</string></dict></dict></dict></plist>");
    EXPECT_TRUE(parseRecords<ItunesTrackOrderParser>(path).empty());
    EXPECT_EQ(xml.logCount(3, ""), 1) << xml.log();
    EXPECT_EQ(xml.logCount("parsing completed"), 0);
}

TEST(LibraryStructureLog, AnUndeclaredEntitySkipsOnlyItsValue) {
    // With an external document type Expat passes unknown entities over
    // instead of failing; the value would silently lose a piece.
    XmlTestHome xml;
    // &amp; is predefined and decodes, but &nbsp; is declared nowhere. The whole Artist value is
    // dropped rather than kept with a piece missing, while Name and track 2 are unaffected.
    const auto records = parseRecords<KivoroItunesParser>(xml.writeLibrary(
        plist("<key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>T1</string>"
              "<key>Artist</key><string>Kruder &amp;&nbsp;Dorfmeister</string></dict>" +
              track(2) + "</dict>")));
    ASSERT_EQ(namesOf(records), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_FALSE(records[0].containsKey("Artist"));
    EXPECT_EQ(xml.logCount(4,
                           "track 1: skipped the value of key 'Artist': it holds the "
                           "undeclared entity 'nbsp'."),
              1)
        << xml.log();
}

// The fixture puts playlists before the tracks and gives tracks nested dictionaries, wrong types
// and a non-integer number. Each bad value is dropped on its own, and keys after it are still
// read.
TEST(LibraryStructureLog, NestedValuesNeverStandForTheTracksOwn) {
    XmlTestHome xml;
    const auto records = parseRecords<KivoroItunesParser>(
        std::string(KV_SOURCE_DIR) + "/tests/library/itunes_xml/fixtures/damaged_by_tools.xml");
    ASSERT_EQ(namesOf(records),
              (std::vector<std::string>{"Own Name", "After The Array", "Bad Escape"}))
        << "the playlists before the tracks do not end the parse";
    const juce::StringPairArray& one = records[0];
    EXPECT_EQ(text(one["Track ID"]), "1");
    EXPECT_EQ(text(one["Location"]), "file:///music/one.mp3");
    EXPECT_EQ(text(one["Artist"]), "Own Artist") << "keys after the nested dictionary are read";
    EXPECT_FALSE(one.containsKey("Extra Info"));
    EXPECT_EQ(xml.logCount(4, "track 1: skipped the nested <dict> of key 'Extra Info'."), 1);

    const juce::StringPairArray& two = records[1];
    EXPECT_EQ(text(two["Location"]), "file:///music/two.mp3");
    // In track 2 each of these keys is absent; Year, Track Number and Album each have their skip
    // logged below.
    for (const char* key : {"Grouping", "Year", "Track Number", "Album"})
        EXPECT_FALSE(two.containsKey(key)) << key;
    EXPECT_EQ(xml.logCount(4, "track 2: skipped the nested <dict> of key 'Year'."), 1);
    EXPECT_EQ(xml.logCount(4,
                           "track 2: skipped the value of key 'Track Number': '7 of 12' is "
                           "not an integer."),
              1);
    EXPECT_EQ(xml.logCount(4,
                           "track 2: skipped the value of key 'Album': a <integer> where a "
                           "string belongs."),
              1);
    // Track 4 is not a dictionary and is skipped whole, leaving three records. None of these
    // problems is logged at priority 3.
    EXPECT_EQ(xml.logCount(4, "skipped track 4: a <string> where a track dictionary belongs."), 1);
    EXPECT_EQ(xml.logCount(3, ""), 0) << xml.log();
}

}  // namespace
}  // namespace kvtest
