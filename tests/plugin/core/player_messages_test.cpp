#include "plugin/core/player_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

TEST(PlayerMessages, HelloBodyIsUtf16LeDocumentWithOneZeroUnit) {
    const std::string text = ikivoro::playerHelloXml();
    EXPECT_EQ(
        text,
        kHeader + "<KivoroIPC event=\"PlayerHello\">\n  <Player>iTunes</Player>\n</KivoroIPC>\n");
    const std::string body = ikivoro::toPipeBody(text);
    ASSERT_EQ(body.size(), (text.size() + 1) * 2);
    EXPECT_EQ(body.substr(0, 6), std::string("<\0?\0x\0", 6));  // first units, low byte first
    EXPECT_EQ(body.substr(body.size() - 6), std::string(">\0\n\0\0\0", 6));  // ">", LF, zero unit
}

TEST(PlayerMessages, BodyEncodesCharactersOutsideAsciiAndTheBasicPlane) {
    EXPECT_EQ(ikivoro::toPipeBody("a\xC3\xA9\xF0\x9F\x8E\xB5"),
              std::string("a\0\xE9\0\x3C\xD8\xB5\xDF\0\0", 10));
}

struct XmlCase {
    const char* name;
    std::string actual;
    std::string expected;
};

class PlayerMessageXml : public ::testing::TestWithParam<XmlCase> {};

TEST_P(PlayerMessageXml, MatchesTheWireText) {
    EXPECT_EQ(GetParam().actual, kHeader + GetParam().expected);
}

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

}  // namespace
