// Conversions between record texts and stored values.
#include "library/db/record_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace kvtest {
namespace {

using kv::db::leadingInteger;

// The cases fix how leadingInteger reads text: leading spaces and a sign are accepted, reading
// stops at the first non-digit (so "1.5" gives 1), no digits at all give 0, and values beyond the
// 64-bit range clamp to its ends instead of wrapping.
TEST(RecordValuesTest, LeadingIntegerReadsLikeTheStoredNumber) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"", 0},
        {"12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"  7", 7},
        {"-3", -3},
        {"+4", 4},
        {"-", 0},
        {"4000000000", 4000000000LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"1.5", 1},
    };
    // Quoting the text in the failure message shows which case failed, including the empty one.
    for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.value) << '"' << c.text << '"';
    // Empty text stays empty instead of becoming "0", and "007" comes back with its leading zeros
    // dropped.
    EXPECT_EQ(kv::db::storedIntegerText(""), "");
    EXPECT_EQ(kv::db::storedIntegerText("007"), "7");
}

TEST(RecordValuesTest, GeneratedFileNames) {
    // The prefix and the five parts are joined with backslashes, the integer part written as plain
    // digits.
    const auto name = kv::db::makeGeneratedFilename("17", "2", 5, "3", "Intro");
    EXPECT_EQ(name, "_genfn\\17\\2\\5\\3\\Intro");
    EXPECT_TRUE(kv::db::isGeneratedFilename(name));
    // Both the five-part and the three-part forms are accepted; the prefix must match in case and
    // stand at the very start of the name.
    EXPECT_TRUE(kv::db::isGeneratedFilename("_genfn\\17\\3\\Intro"));  // the older form
    EXPECT_FALSE(kv::db::isGeneratedFilename("_GENFN\\17\\3\\Intro"));
    EXPECT_FALSE(kv::db::isGeneratedFilename("xgenfn\\17"));
    EXPECT_FALSE(kv::db::isGeneratedFilename("/music/_genfn\\a.mp3"));
}

TEST(RecordValuesTest, QuotedIdentifiers) {
    EXPECT_EQ(kv::db::quoteIdentifier("Genre"), "\"Genre\"");
    // A double quote inside the name is doubled, as sqlText doubles single quotes.
    EXPECT_EQ(kv::db::quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace kvtest
