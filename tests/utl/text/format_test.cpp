/*
 * Tests utl_asprintf and snprintfcat. utl_asprintf returns the formatted length and hands back a
 * heap string that the caller frees with std::free; null arguments give a negative result.
 * snprintfcat appends to a terminated buffer within a total size, returns the added text's full
 * length even when it was cut, and never writes past that size.
 */
#include "utl/text/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Asprintf, AllocatesTheWholeText) {
    char* text = reinterpret_cast<char*>(1);
    const std::string long_text(5000, 'y');
    // 11 + 1 + 11 characters give 23.
    EXPECT_EQ(utl::utl_asprintf(&text, "%s/%s", "/srv/common", "KivoroWorks"), 23);
    EXPECT_STREQ(text, "/srv/common/KivoroWorks");
    std::free(text);
    EXPECT_EQ(utl::utl_asprintf(&text, "%u.%u.%u.%u", 1u, 2u, 30u, 4000u), 11);
    EXPECT_STREQ(text, "1.2.30.4000");
    std::free(text);
    // 5001 characters show the result is not bounded by a fixed internal buffer.
    EXPECT_EQ(utl::utl_asprintf(&text, "%s!", long_text.c_str()), 5001);
    EXPECT_EQ(std::string(text), long_text + "!");
    std::free(text);
    EXPECT_EQ(utl::utl_asprintf(&text, "%s", ""), 0);
    EXPECT_STREQ(text, "");
    std::free(text);
}

TEST(Asprintf, NullArgumentsGiveANegativeCodeAndNoText) {
    // The sentinel shows a failed call sets the output to nullptr instead of leaving it.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_LT(utl::utl_asprintf(&text, nullptr), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_LT(utl::utl_asprintf(nullptr, "x"), 0);
}

TEST(Snprintfcat, AppendsCutsAndReportsTheFullLength) {
    const struct {
        size_t size;
        const char* start;
        const char* add;
        const char* expected;
        int result;
    } cases[] = {
        {10, "abc", "defghijkl", "abcdefghi", 9},
        {10, "abc", "de", "abcde", 2},
        {10, "", "0123456789", "012345678", 10},
        {10, "abcdefghi", "x", "abcdefghi", 1},
        {4, "ab", "", "ab", 0},
    };
    // Size 10 holds 9 characters plus the terminator: "abc" plus "defghijkl" is cut to "abcdefghi"
    // yet returns 9, and a buffer already holding 9 characters takes nothing and still returns 1.
    for (const auto& c : cases) {
        char buffer[16];
        // Filling with '#' makes any write past the given size visible in the loop below.
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.start);
        EXPECT_EQ(utl::snprintfcat(buffer, c.size, "%s", c.add), c.result) << c.add;
        EXPECT_STREQ(buffer, c.expected);
        // Nothing beyond the given size was touched.
        for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
    }
}

// Without a terminator inside the size there is nothing to append to, so the call fails and leaves
// every byte as it was; a zero size or a null buffer fail too.
TEST(Snprintfcat, BufferWithoutTerminatorIsLeftAlone) {
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_LT(utl::snprintfcat(buffer, sizeof buffer, "%s", "more"), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "zzzzzzzz");
    EXPECT_LT(utl::snprintfcat(buffer, 0, "%s", "more"), 0);
    EXPECT_LT(utl::snprintfcat(nullptr, 4, "%s", "more"), 0);
}

}  // namespace
