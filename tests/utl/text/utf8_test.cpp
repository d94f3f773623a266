/*
 * Table-driven checks of firstInvalidUtf8, which returns the offset of the first byte outside a
 * well-formed UTF-8 sequence (the length when all is valid), and of isStrictUtf8. The cases cover
 * overlong forms, encoded surrogates, code points above U+10FFFF, impossible lead bytes, stray and
 * truncated continuations, and NUL. NUL is rejected unless the third argument allows it.
 */
#include "utl/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t firstBad;  // npos: the whole text is valid

    // Failure messages and test names show the case name instead of raw bytes.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

constexpr std::size_t kValid = std::string::npos;

class StrictUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(StrictUtf8, FindsTheFirstByteThatIsNotPartOfAWellFormedSequence) {
    const Utf8Case& c = GetParam();
    // kValid means the expected offset is the full length.
    const std::size_t expected = c.firstBad == kValid ? c.bytes.size() : c.firstBad;
    EXPECT_EQ(utl::firstInvalidUtf8(c.bytes.data(), c.bytes.size()), expected);
    EXPECT_EQ(utl::isStrictUtf8(c.bytes), c.firstBad == kValid);
}

// The last lambda names each instance after its case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictUtf8,
    ::testing::Values(
        Utf8Case{"Empty", "", kValid}, Utf8Case{"Ascii", "Kruder & Dorfmeister", kValid},
        Utf8Case{"TwoThreeFourBytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", kValid},
        Utf8Case{"Limits", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
                 kValid},
        Utf8Case{"ByteOrderMark", "\xEF\xBB\xBFx", kValid},
        Utf8Case{"OverlongNul", "ab\xC0\x80", 2}, Utf8Case{"OverlongC1", "\xC1\xBF", 0},
        Utf8Case{"OverlongThreeBytes", "a\xE0\x80\xAF", 1},
        Utf8Case{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", 0},
        Utf8Case{"HighSurrogate", "x\xED\xA0\x80", 1}, Utf8Case{"LowSurrogate", "\xED\xBF\xBF", 0},
        Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", 0},
        Utf8Case{"LeadF5", "\xF5\x80\x80\x80", 0}, Utf8Case{"LeadFF", "ok\xFF", 2},
        Utf8Case{"StrayContinuation", "a\x80", 1}, Utf8Case{"TruncatedAtEndTwo", "abc\xC3", 3},
        Utf8Case{"TruncatedAtEndFour", "abc\xF0\x9F\x8E", 3},
        Utf8Case{"TruncatedInside", "\xE2\x82x", 0}, Utf8Case{"Nul", std::string("a\0b", 3), 1},
        Utf8Case{"Latin1", "caf\xE9", 3}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(StrictUtf8, NulCountsAsTextOnlyWhenAsked) {
    const std::string text("a\0\xC3\xA9", 4);
    // With the default, the NUL at offset 1 is invalid; with true, all 4 bytes pass. The overlong
    // C0 80 is still rejected at offset 1 even when NUL itself is allowed.
    EXPECT_EQ(utl::firstInvalidUtf8(text.data(), text.size()), 1u);
    EXPECT_EQ(utl::firstInvalidUtf8(text.data(), text.size(), true), 4u);
    EXPECT_EQ(utl::firstInvalidUtf8("\0\xC0\x80", 3, true), 1u);
}

}  // namespace
