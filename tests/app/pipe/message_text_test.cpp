/*
 * Tests the pipe message text helpers: decoding a UTF-16LE body into UTF-8, reading four integers
 * into a player rectangle, and reading the maximized flag. A local encoder turns UTF-16 literals
 * into little-endian bytes, so each input can be written as text.
 */
#include "app/pipe/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Emits each 16-bit unit low byte first, so u"ab" becomes the four bytes a, 0, b, 0.
std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

TEST(Utf16Body, StopsAtTheFirstZeroUnitAndIgnoresAnOddByte) {
    // The two zero bytes form one zero unit, which ends the body, so cd is never decoded.
    EXPECT_EQ(kvapp::utf16leBodyToUtf8(utf16le(u"ab") + std::string(2, '\0') + utf16le(u"cd")),
              "ab");
    // The trailing x is a fifth byte with no partner, and it is dropped.
    EXPECT_EQ(kvapp::utf16leBodyToUtf8(utf16le(u"ab") + "x"), "ab");
    // Covers UTF-8 output of two, three and four bytes; the last character arrives as a surrogate
    // pair.
    EXPECT_EQ(kvapp::utf16leBodyToUtf8(utf16le(u"\u00e9\u4e2d\U0001F3B5")),
              "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5");
    // An unpaired high surrogate yields the three bytes shown, and decoding resumes at a.
    EXPECT_EQ(kvapp::utf16leBodyToUtf8(utf16le(std::u16string(1, char16_t(0xD800)) + u"a")),
              "\xEF\xBF\xBD"
              "a");
}

struct RectCase {
    const char* name;
    const char* text;
    int x, y, width, height;
};

class PlayerRectText : public ::testing::TestWithParam<RectCase> {};

TEST_P(PlayerRectText, ReadsFourIntegers) {
    const kvapp::PlayerRect r = kvapp::parsePlayerRect(GetParam().text);
    EXPECT_EQ(r.x, GetParam().x);
    EXPECT_EQ(r.y, GetParam().y);
    EXPECT_EQ(r.width, GetParam().width);
    EXPECT_EQ(r.height, GetParam().height);
}

// Each case's name field becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerRectText,
    ::testing::Values(RectCase{"Plain", "1,2,3,4", 1, 2, 3, 4},
                      RectCase{"MixedSeparators", "10, 20,300 400", 10, 20, 300, 400},
                      RectCase{"HiddenWindow", "-32000,-32000,300,500", -32000, -32000, 300, 500},
                      RectCase{"PaddedWithLineEnds", "\r\n 5;6\t7\n8 \n", 5, 6, 7, 8},
                      RectCase{"MissingTokensReadZero", "9,8", 9, 8, 0, 0},
                      RectCase{"NotANumber", "a,2,b,4", 0, 2, 0, 4},
                      RectCase{"OutOfRangeIsClamped", "99999999999,-99999999999,1,1", 2147483647,
                               -2147483647 - 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading blanks and tabs are skipped, and only the next character counts, so " x1" and text that
// is all blanks read as false.
TEST(Maximized, FirstCharacterAfterWhiteSpaceDecides) {
    for (const char* yes : {"1", "True", "true", "Yes", "  y", "\tT"})
        EXPECT_TRUE(kvapp::parseMaximized(yes)) << yes;
    for (const char* no : {"", "0", "false", "no", " x1", "   "})
        EXPECT_FALSE(kvapp::parseMaximized(no)) << no;
}

}  // namespace
