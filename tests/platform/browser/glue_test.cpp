// Text conversions and the platform's names for the runtime's files.
#include <gtest/gtest.h>

#include "platform/browser/glue/native_names.h"
#include "platform/browser/glue/strings.h"
#include "tests/support/temp_home.h"

namespace {

// name becomes the suffix of the test name through the lambda below, so it must hold only letters,
// digits and underscores, as gtest requires.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// gtest calls this to print a parameter, so failure output shows the case name rather than the raw
// bytes.
void PrintTo(const Utf8Case& value, std::ostream* out) {
    *out << value.name;
}

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsOrReplaces) {
    EXPECT_EQ(xpc::utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// Malformed input never makes the conversion fail. The expectations keep the valid characters and
// put U+FFFD where bytes could not be decoded, and each of the last three cases expects several of
// them.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    testing::Values(Utf8Case{"ascii", "abc", u"abc"},
                    Utf8Case{"two_byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                    Utf8Case{"astral_becomes_pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
                    Utf8Case{"lone_continuation",
                             "a\x80"
                             "b",
                             u"a\uFFFDb"},
                    Utf8Case{"cut_sequence_at_end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
                    Utf8Case{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesAreReplaced) {
    EXPECT_EQ(xpc::utf16ToUtf8(u"\U0001F3B5x"), "\xF0\x9F\x8E\xB5x");
    EXPECT_EQ(xpc::utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
    // A null pointer is treated as empty text.
    EXPECT_EQ(xpc::utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

// Only a name that ends in .dll and has a non-empty stem is rewritten to lib<stem>.so. Names that
// are already native, and a bare .dll, pass through unchanged.
TEST(NativeNames, WindowsLibrariesMapToSharedObjects) {
    EXPECT_EQ(xre::nativeLibraryName("xpcom.dll"), "libxpcom.so");
    EXPECT_EQ(xre::nativeLibraryName("xul.dll"), "libxul.so");
    EXPECT_EQ(xre::nativeLibraryName("Vek.dll"), "libVek.so");
    EXPECT_EQ(xre::nativeLibraryName("libfoo.so"), "libfoo.so");
    EXPECT_EQ(xre::nativeLibraryName(".dll"), ".dll");
}

TEST(NativeNames, DevelopmentFoldersLiveInTheUserDataFolder) {
    kvtest::TempHome home;
    // TempHome supplies the home folder, and every expected folder hangs off its .local/share.
    const std::string data = home.path() + "/home/.local/share";
    EXPECT_EQ(xre::devFolder(), data + "/kivoro");
    EXPECT_EQ(xre::devLogFolder(), data + "/kivoro/logs");
    EXPECT_EQ(xre::xreRuntimeFolder(), data + "/XulRunner/xre");
    EXPECT_EQ(xre::xreSdkFolder(), data + "/XulRunner/xulrunner-sdk/bin");
}

}  // namespace
