/*
 * Tests the XML messages the plug-in sends to the main program and their conversion to pipe bodies
 * of UTF-16LE text followed by a zero unit. It also tests how the player's UTF-16 track text
 * becomes UTF-8, and how a field that is not valid text is sent empty while the other fields stay.
 */
#include "plugin/core/player_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hostile_text.h"

namespace {

// Every message starts with this declaration and a blank line.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

TEST(PlayerMessages, HelloBodyIsUtf16LeDocumentWithOneZeroUnit) {
    const std::string text = ikivoro::playerHelloXml();
    EXPECT_EQ(
        text,
        kHeader + "<KivoroIPC event=\"PlayerHello\">\n  <Player>iTunes</Player>\n</KivoroIPC>\n");
    const std::string body = ikivoro::toPipeBody(text);
    // The size is (chars + 1) × 2 only for ASCII text: one two-byte unit per character plus the
    // terminating zero unit.
    ASSERT_EQ(body.size(), (text.size() + 1) * 2);
    EXPECT_EQ(body.substr(0, 6), std::string("<\0?\0x\0", 6));  // first units, low byte first
    EXPECT_EQ(body.substr(body.size() - 6), std::string(">\0\n\0\0\0", 6));  // ">", LF, zero unit
}

TEST(PlayerMessages, BodyEncodesCharactersOutsideAsciiAndTheBasicPlane) {
    // A worked example: 'a' becomes 61 00, U+00E9 becomes E9 00, the four-byte character becomes
    // the surrogate pair D83C DFB5 written low byte first, and 00 00 ends the body, 10 bytes in
    // all.
    EXPECT_EQ(ikivoro::toPipeBody("a\xC3\xA9\xF0\x9F\x8E\xB5"),
              std::string("a\0\xE9\0\x3C\xD8\xB5\xDF\0\0", 10));
}

// The messages are built when the suite is instantiated, before any test runs.
struct XmlCase {
    const char* name;
    std::string actual;
    std::string expected;
};

class PlayerMessageXml : public ::testing::TestWithParam<XmlCase> {};

TEST_P(PlayerMessageXml, MatchesTheWireText) {
    EXPECT_EQ(GetParam().actual, kHeader + GetParam().expected);
}

// The maximized attribute follows the event attribute, and -32000 coordinates pass unchanged.
// Track fields come in the order title, artist, album, genre, filename, with &, < and > escaped,
// and an empty field keeps its element. Stopped is a self-closing element.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerMessageXml,
    ::testing::Values(
        XmlCase{"Goodbye", ikivoro::playerGoodbyeXml(),
                "<KivoroIPC event=\"PlayerGoodbye\">\n  <Player>iTunes</Player>\n</KivoroIPC>\n"},
        XmlCase{"Moved", ikivoro::playerMovedXml({10, -20, 300, 400}, false),
                "<KivoroIPC event=\"PlayerMoved\">\n  "
                "<PlayerRect>10,-20,300,400</PlayerRect>\n</KivoroIPC>\n"},
        XmlCase{"MovedMaximizedAttributeAfterEvent",
                ikivoro::playerMovedXml({0, 0, 1024, 768}, true),
                "<KivoroIPC event=\"PlayerMoved\" maximized=\"1\">\n  "
                "<PlayerRect>0,0,1024,768</PlayerRect>\n</KivoroIPC>\n"},
        XmlCase{"MovedHidden", ikivoro::playerMovedXml({-32000, -32000, 300, 500}, false),
                "<KivoroIPC event=\"PlayerMoved\">\n  "
                "<PlayerRect>-32000,-32000,300,500</PlayerRect>\n</KivoroIPC>\n"},
        XmlCase{
            "StartedKeepsEmptyArtistAndEscapes",
            ikivoro::playStartedXml({"A & B <1>", "", "Album", "Rock", "/m/a.mp3"}),
            "<KivoroIPC event=\"PlayStarted\">\n  <TrackTitle>A &amp; B &lt;1&gt;</TrackTitle>\n"
            "  <TrackArtist></TrackArtist>\n  <AlbumTitle>Album</AlbumTitle>\n"
            "  <Genre_2>Rock</Genre_2>\n  <Filename>/m/a.mp3</Filename>\n</KivoroIPC>\n"},
        XmlCase{"Stopped", ikivoro::playStoppedXml(), "<KivoroIPC event=\"PlayStopped\"/>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The player's UTF-16 track text: what a message can carry becomes UTF-8;
// anything else drops the whole value rather than sending part of it.
struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string expected;  // empty: dropped
    friend void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }
};

class TrackTextFromUtf16 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(TrackTextFromUtf16, KeepsWholeTextOrDropsIt) {
    const Utf16Case& c = GetParam();
    // A pointer and a count are passed, so an embedded NUL is part of the text. The last argument
    // names the field for logging.
    EXPECT_EQ(ikivoro::trackTextFromUtf16(c.units.data(), c.units.size(), "name"), c.expected);
}

// Tab, CR and LF are kept while U+0001 drops the value. U+FFFD is kept but the noncharacter U+FFFE
// drops it, and so does any unpaired or reversed surrogate.
INSTANTIATE_TEST_SUITE_P(
    Units, TrackTextFromUtf16,
    ::testing::Values(
        Utf16Case{"ascii_tab_and_line_breaks", u"a\tb\r\nc", "a\tb\r\nc"},
        Utf16Case{"basic_plane", u"\u00e9\u4e2d\ufffd", "\xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBD"},
        Utf16Case{"surrogate_pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"}, Utf16Case{"empty", u"", ""},
        Utf16Case{"lone_high_at_end", std::u16string(u"ab") + char16_t(0xD83C), ""},
        Utf16Case{"lone_high_before_letter", std::u16string(1, char16_t(0xD83C)) + u"x", ""},
        Utf16Case{"lone_low", std::u16string(1, char16_t(0xDFB5)) + u"x", ""},
        Utf16Case{"swapped_pair", std::u16string{char16_t(0xDFB5), char16_t(0xD83C)}, ""},
        Utf16Case{"embedded_nul", std::u16string(u"a\0b", 3), ""},
        Utf16Case{"control_character", u"a\u0001b", ""},
        Utf16Case{"noncharacter_fffe", u"a\ufffe", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackTextFromUtf16Bounds, ReadsNoUnitPastTheCountEvenAfterAHighSurrogate) {
    // The unit after the count is a low surrogate that must not be paired.
    const char16_t units[] = {u'a', char16_t(0xD83C), char16_t(0xDFB5)};
    // With a count of 2 the text ends on a high surrogate, so it is dropped; with 3 the pair is
    // complete.
    EXPECT_EQ(ikivoro::trackTextFromUtf16(units, 2, "name"), "");
    EXPECT_EQ(ikivoro::trackTextFromUtf16(units, 3, "name"), "a\xF0\x9F\x8E\xB5");
}

// A track field that is not text goes empty; every other field is sent as
// it was, and the document stays one the main program can read.
class HostileTrackField : public ::testing::TestWithParam<kvtest::HostileText> {};

TEST_P(HostileTrackField, IsSentEmptyAndTheOtherFieldsAreKept) {
    const std::string& bad = GetParam().bytes;
    const std::string fields[] = {"Title", "Artist", "Album", "Rock", "/m/a.mp3"};
    const char* tags[] = {"TrackTitle", "TrackArtist", "AlbumTitle", "Genre_2", "Filename"};
    // Each of the five positions gets the hostile bytes in turn, while the other four keep their
    // usual values.
    for (int broken = 0; broken < 5; ++broken) {
        std::string values[5];
        for (int i = 0; i < 5; ++i) values[i] = i == broken ? bad : fields[i];
        const std::string xml =
            ikivoro::playStartedXml({values[0], values[1], values[2], values[3], values[4]});
        for (int i = 0; i < 5; ++i) {
            const std::string expected =
                i == broken ? "<" + std::string(tags[i]) + "></" + tags[i] + ">"
                            : "<" + std::string(tags[i]) + ">" + fields[i] + "</" + tags[i] + ">";
            EXPECT_NE(xml.find(expected), std::string::npos) << broken << ": " << xml;
        }
        // The body size matches the ASCII formula, so the document holds no non-ASCII bytes.
        EXPECT_EQ(ikivoro::toPipeBody(xml).size(), (xml.size() + 1) * 2) << "all ASCII";
    }
}

TEST_P(HostileTrackField, AsAWholeMessageGivesNoBody) {
    // Wrapped into a document directly, the hostile bytes make toPipeBody return an empty string
    // rather than part of a body.
    EXPECT_EQ(ikivoro::toPipeBody("<KivoroIPC>" + GetParam().bytes + "</KivoroIPC>"), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileTrackField, ::testing::ValuesIn(kvtest::hostileTexts()),
                         [](const auto& info) { return kvtest::hostileName(info.param); });

TEST(PlayerMessages, ControlCharactersInATrackFieldAreDropped) {
    // The title holds U+0001 and is sent empty, while the artist next to it is unchanged.
    const std::string xml = ikivoro::playStartedXml({"a\x01z", "Artist", "", "", ""});
    EXPECT_NE(xml.find("<TrackTitle></TrackTitle>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<TrackArtist>Artist</TrackArtist>"), std::string::npos) << xml;
}

}  // namespace
