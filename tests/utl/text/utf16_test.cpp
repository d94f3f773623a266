// The one UTF-8 / UTF-16 converter: round trips of every plane, and what
// other programs' broken text becomes.
#include "utl/text/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, RoundTripsEveryPlane) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // A é € 🎵 z
    const std::u16string wide = utl::utf8_to_utf16(text);
    EXPECT_EQ(wide, (std::u16string{u'A', 0xE9, 0x20AC, 0xD83C, 0xDFB5, u'z'}));
    EXPECT_EQ(utl::utf16_to_utf8(wide), text);
    EXPECT_EQ(utl::utf8_to_utf16(""), u"");
    EXPECT_EQ(utl::utf16_to_utf8(u""), "");
}

TEST(Utf16, BrokenUtf8BecomesOneReplacementPerBadByte) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\x80z", u"a\uFFFDz"},                            // a lone continuation byte
        {"\xC3", u"\uFFFD"},                                // cut short at the end
        {"\xC3(", u"\uFFFD("},                              // a lead without its trail
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // an overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF\xFE", u"\uFFFD\uFFFD"},                      // bytes that start nothing
        {"Latin-1 caf\xE9!", u"Latin-1 caf\uFFFD!"},        // what an 8-bit tag writer leaves
    };
    for (const auto& c : cases) EXPECT_EQ(utl::utf8_to_utf16(c.in), c.out) << c.in;
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacements) {
    EXPECT_EQ(utl::utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utl::utf16_to_utf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utl::utf16_to_utf8(std::u16string{0xD83C}), "\xEF\xBF\xBD");
}

}  // namespace
