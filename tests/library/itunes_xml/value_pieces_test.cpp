// Values whose text Expat hands over in pieces: it breaks character data at
// every buffer end, at entity and character references and at line breaks.
// Each value must come out the same wherever a 10240-byte read ends.
#include <gtest/gtest.h>

#include "tests/library/itunes_xml/library_xml.h"
#include "tests/library/itunes_xml/xml_test_home.h"

namespace kvtest {
namespace {

struct PiecedValue {
    const char* key;
    std::string element;   // as the file holds it
    std::string expected;  // as the record must hold it
};

const std::vector<PiecedValue>& piecedValues() {
    static const std::vector<PiecedValue> values = {
        {"Artist", "<string>Kruder &amp; Dorfmeister</string>", "Kruder & Dorfmeister"},
        {"Album Artist", "<string>Dillon Francis &#38; Kygo</string>", "Dillon Francis & Kygo"},
        {"Album", "<string>A &#10; B&#x20;</string>", "A \n B "},
        {"Genre", "<string> </string>", " "},
        {"Composer", "<string>\t\t</string>", "\t\t"},
        {"Grouping", "<string>&#9;&#32;</string>", "\t "},
        {"Comments", "<string>line one\n\n\tline two \n</string>", "line one\n\n\tline two \n"},
        {"Name", "<string>x\r\ny &lt;z&gt; </string>", "x\ny <z> "},
        {"Sort Name", "<string>\n</string>", "\n"},
        {"Year", "<integer>1998</integer>", "1998"},
        {"Location", "<string>file:///m/K%26D%20x.mp3</string>", "file:///m/K%26D%20x.mp3"},
    };
    return values;
}

std::string libraryWithPiecedValues() {
    XmlEntries entries = {{"Track ID", xmlInteger(1)}};
    for (const PiecedValue& value : piecedValues()) entries.push_back({value.key, value.element});
    return libraryXml({entries, xmlTrack(2, "file:///m/2.mp3", "")});
}

void expectPiecedValues(const std::vector<juce::StringPairArray>& records, size_t boundary) {
    ASSERT_EQ(records.size(), 2u) << "read boundary at byte " << boundary;
    for (const PiecedValue& value : piecedValues())
        ASSERT_EQ(text(records[0][value.key]), value.expected)
            << value.key << ", read boundary at byte " << boundary;
    ASSERT_EQ(text(records[1]["Name"]), "Song 2") << "read boundary at byte " << boundary;
}

TEST(ValuePieces, EveryValueIsWholeWhereverAReadEnds) {
    XmlTestHome xml;
    const std::string plain = libraryWithPiecedValues();
    const size_t firstTrack = plain.find("<key>1</key>");
    const size_t tracksEnd = plain.find("<key>Playlists</key>");
    const size_t rootStart = plain.find("<plist");
    ASSERT_LT(tracksEnd + 16, KivoroItunesParser::kChunkBytes);
    // A comment in front of the root moves the first read's end to each byte
    // of the track dictionaries in turn.
    for (size_t boundary = firstTrack; boundary <= tracksEnd; ++boundary) {
        const size_t padding = KivoroItunesParser::kChunkBytes - boundary;
        std::string contents = plain;
        contents.insert(rootStart, "<!--" + std::string(padding - 7, '.') + "-->");
        ASSERT_EQ(contents.compare(KivoroItunesParser::kChunkBytes, 1, plain, boundary, 1), 0);
        expectPiecedValues(parseRecords<KivoroItunesParser>(xml.writeLibrary(contents)), boundary);
    }
    EXPECT_EQ(xml.logCount(3, ""), 0) << xml.log();
    EXPECT_EQ(xml.logCount(4, ""), 0) << xml.log();
}

TEST(ValuePieces, TheOrderParserKeepsTheLocationWhole) {
    XmlTestHome xml;
    const std::string plain = libraryWithPiecedValues();
    const size_t location = plain.find("file:///m/K");
    const size_t rootStart = plain.find("<plist");
    for (size_t boundary = location - 8; boundary < location + 40; ++boundary) {
        std::string contents = plain;
        contents.insert(
            rootStart,
            "<!--" + std::string(KivoroItunesParser::kChunkBytes - boundary - 7, '.') + "-->");
        const auto records = parseRecords<ItunesTrackOrderParser>(xml.writeLibrary(contents));
        ASSERT_EQ(records.size(), 2u);
        ASSERT_EQ(text(records[0]["Location"]), "file:///m/K%26D%20x.mp3") << boundary;
        ASSERT_FALSE(records[0].containsKey("Artist"));
    }
}

}  // namespace
}  // namespace kvtest
