/*
 * Tests str_to_int and str_to_uint. Both pick the base from the prefix (0x, 0b, a leading 0 for
 * octal), stop at the first character that is not a digit, and return 1 with the value. On errors
 * they return 0: out-of-range text also leaves the output unchanged, logs the strtol or strtoul
 * call with code 34, and restores the caller's errno.
 */
#include "utl/text/number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tests/utl/log/log_fixture.h"

namespace {

TEST(StrToInt, ReadsTheBasePrefixes) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0x1F", 31},
                 {"0b101", 5},
                 {"017", 15},
                 {"0", 0},
                 {"-12", -12},
                 {"12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"08", 0},
                 {"0x", 0},
                 {"2147483647", INT_MAX},
                 {"-2147483648", INT_MIN},
                 {"0x7fffffff", INT_MAX},
                 {"  42", 42},
                 {"+7", 7}};
    // Text with no digits, or trailing text, still succeeds: "abc" and "" give 0, "12abc" gives
    // 12, and "08" gives 0 because the leading 0 selects octal, where 8 is no digit.
    for (const auto& c : cases) {
        int value = 12345;
        ASSERT_EQ(utl::str_to_int(c.text, &value), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(StrToUint, ReadsTheBasePrefixes) {
    const struct {
        const char* text;
        unsigned value;
    } cases[] = {{"0x1F", 31u},
                 {"0b101", 5u},
                 {"017", 15u},
                 {"08", 0u},
                 {"4294967295", UINT_MAX},
                 {"0xFFFFFFFF", UINT_MAX},
                 {"-1", UINT_MAX},
                 {"-4294967295", 1u},
                 {"7zz", 7u},
                 {"--1", 0u},
                 {"- 1", 0u}};
    // A leading minus wraps modulo 2^32, so "-1" gives UINT_MAX and "-4294967295" gives 1; "--1"
    // and "- 1" read no number and give 0.
    for (const auto& c : cases) {
        unsigned value = 12345;
        ASSERT_EQ(utl::str_to_uint(c.text, &value), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

class NumberRangeTest : public kvtest::LogWriterTest {};

TEST_F(NumberRangeTest, ValuesBeyond32BitsFailLogAndKeepErrno) {
    const struct {
        const char* text;
        bool is_unsigned;
        const char* message;
    } cases[] = {
        {"2147483648", false, "str_to_int: strtol(2147483648) failed (34)"},
        {"-2147483649", false, "str_to_int: strtol(-2147483649) failed (34)"},
        {"0xFFFFFFFF", false, "str_to_int: strtol(0xFFFFFFFF) failed (34)"},
        {"0x100000000", true, "str_to_uint: strtoul(0x100000000) failed (34)"},
        {"4294967296", true, "str_to_uint: strtoul(4294967296) failed (34)"},
        {"-4294967296", true, "str_to_uint: strtoul(-4294967296) failed (34)"},
    };
    for (const auto& c : cases) {
        // EDOM set beforehand shows the functions put errno back although the failed conversion
        // changed it.
        errno = EDOM;
        int int_value = 99;
        unsigned uint_value = 99;
        int ok = c.is_unsigned ? utl::str_to_uint(c.text, &uint_value)
                               : utl::str_to_int(c.text, &int_value);
        EXPECT_EQ(ok, 0) << c.text;
        EXPECT_EQ(errno, EDOM) << c.text;
        // Both outputs keep 99, so a failed conversion writes neither value.
        EXPECT_EQ(int_value, 99);
        EXPECT_EQ(uint_value, 99u);
        EXPECT_NE(readLog().find(std::string("<3> unknown : ") + c.message + "\n"),
                  std::string::npos)
            << c.text << "\n"
            << readLog();
    }
}

TEST(StrToInt, SuccessLeavesErrnoAsItWas) {
    errno = EDOM;
    int value = 0;
    unsigned uvalue = 0;
    EXPECT_EQ(utl::str_to_int("5", &value), 1);
    EXPECT_EQ(utl::str_to_uint("5", &uvalue), 1);
    EXPECT_EQ(errno, EDOM);
    // A null text or a null output pointer gives 0.
    EXPECT_EQ(utl::str_to_int(nullptr, &value), 0);
    EXPECT_EQ(utl::str_to_uint("1", nullptr), 0);
}

}  // namespace
