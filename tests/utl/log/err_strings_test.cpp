/*
 * Tests the helpers that replace %m and %M in a log format with the errno text and the Windows
 * error text. They count the markers, replace them into newly allocated strings, escape percent
 * signs in the inserted text, and translate a whole format. It also tests win_err_str_intl and
 * win_err_str_cleanup, including failure reports to the log or standard output and an injected
 * LocalFree failure. The results are freed with std::free.
 */
#include "utl/log/err_strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"
#include "tests/utl/log/log_fixture.h"

namespace {

using utl::detail::count_err_markers;
using utl::detail::escape_percent;
using utl::detail::replace_err_markers;
using utl::detail::translate_err_strings;

// Copies the text and then frees it, so it suits only malloc-allocated results. A null result
// reads as "<null>".
std::string take(char* text) {
    std::string result = text != nullptr ? text : "<null>";
    std::free(text);
    return result;
}

TEST(ErrStrings, MarkersAreCountedInOnePassSkippingDoublePercent) {
    const struct {
        const char* format;
        size_t m;
        size_t big_m;
    } cases[] = {{"", 0, 0},         {"plain", 0, 0}, {"%m", 1, 0},     {"%M", 0, 1},
                 {"%%m %%M", 0, 0},  {"%%%m", 1, 0},  {"%m%M%m", 2, 1}, {"100%", 0, 0},
                 {"%s %d %m", 1, 0}, {"%%%%M", 0, 0}};
    for (const auto& c : cases) {
        auto count = count_err_markers(c.format);
        EXPECT_EQ(count.errnoMarkers, c.m) << c.format;
        EXPECT_EQ(count.winErrMarkers, c.big_m) << c.format;
    }
}

TEST(ErrStrings, ReplacementFillsExactlyTheSizeItComputed) {
    const struct {
        const char* format;
        const char* errno_text;
        const char* win_text;
        const char* expected;
    } cases[] = {
        {"a %m b", "ERR", "", "a ERR b"},
        {"%m%M%m", "e", "WIN", "eWINe"},
        {"%%m stays, %m goes", "gone", "", "%%m stays, gone goes"},
        // The texts arrive escaped: they must come through unchanged.
        {"%M!", "", "50%% full", "50%% full!"},
        {"%m", "", "", ""},
        {"trailing %", "x", "y", "trailing %"},
        {"%M and %M", "", "a long text that is much longer than its marker",
         "a long text that is much longer than its marker and a long text that is much longer "
         "than its marker"},
    };
    for (const auto& c : cases) {
        char* out = replace_err_markers(c.format, c.errno_text, c.win_text);
        ASSERT_NE(out, nullptr);
        // ASan checks that nothing was written past the computed size.
        EXPECT_EQ(take(out), c.expected) << c.format;
    }
}

TEST(ErrStrings, EscapingDoublesALonePercentAndKeepsAnEscapedOne) {
    const struct {
        const char* text;
        const char* escaped;
        const char* printed;  // through a format
    } cases[] = {
        {"no percent", "no percent", "no percent"},
        {"100% sure", "100%% sure", "100% sure"},
        {"%", "%%", "%"},
        {"%%", "%%", "%"},
        {"disk 50%% full", "disk 50%% full", "disk 50% full"},
        {"%%%", "%%%%", "%%"},
        {"a%%b%c%", "a%%b%%c%%", "a%b%c%"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const std::string escaped = take(escape_percent(c.text));
        EXPECT_EQ(escaped, c.escaped) << c.text;
        // The escaped text becomes part of a format, and snprintf halves each %%. So a correct
        // escape prints the original text, for example "100%% sure" prints "100% sure".
        char* format = replace_err_markers("<%M>", "", escaped.c_str());
        ASSERT_NE(format, nullptr);
        char printed[128];
        std::snprintf(printed, sizeof printed, format, "");
        std::free(format);
        EXPECT_EQ(std::string(printed), std::string("<") + c.printed + ">") << c.text;
    }
}

TEST(ErrStrings, TranslateKeepsAFormatWithoutMarkers) {
    const char* format = "%s: nothing %% to do";
    char* out = nullptr;
    ASSERT_TRUE(translate_err_strings(format, ENOENT, win::ERROR_ACCESS_DENIED, &out));
    // Without markers the output is the input pointer itself, so nothing is allocated and nothing
    // is freed here.
    EXPECT_EQ(out, format);
}

TEST(ErrStrings, TranslatedTextPrintsLiterallyThroughTheFormat) {
    char* out = nullptr;
    // That Windows message holds %1 and %2. They come out escaped, so snprintf prints them
    // literally and "x" fills only the %s.
    ASSERT_TRUE(translate_err_strings("%s %m|%M", ENOENT, win::ERROR_MR_MID_NOT_FOUND, &out));
    char printed[512];
    std::snprintf(printed, sizeof printed, out, "x");
    std::free(out);
    EXPECT_EQ(std::string(printed),
              "x No such file or directory|The system cannot find message text for message number "
              "0x%1 in the message file for %2.");
}

class WinErrStrTest : public kvtest::LogWriterTest {};

TEST_F(WinErrStrTest, TextIsCutAtTheCarriageReturnAndEscaped) {
    char* text = nullptr;
    // A return of 1 means success. The text stops before the trailing carriage return, and cleanup
    // frees it and sets the pointer to null.
    ASSERT_EQ(utl::win_err_str_intl(win::ERROR_WRONG_DISK, &text, 1), 1);
    EXPECT_STREQ(text, "The wrong diskette is in the drive.");
    utl::win_err_str_cleanup(&text, 1);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(utl::win_err_str_intl(win::ERROR_MR_MID_NOT_FOUND, &text, 1), 1);
    EXPECT_NE(std::strstr(text, "0x%%1"), nullptr);
    utl::win_err_str_cleanup(&text, 1);
}

TEST_F(WinErrStrTest, FailuresAreLoggedOrPrintedAsAsked) {
    utl::openlog("t", utl::kLogCons, 0);
    char* text = nullptr;
    // An unknown code returns 0 and leaves text null. With 1 as the last argument the failure is
    // logged at priority 3 under identity "t".
    EXPECT_EQ(utl::win_err_str_intl(555555, &text, 1), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(readLog().find("<3> t : win_err_str_intl: FormatMessage failed (317)\n"),
              std::string::npos)
        << readLog();
    {
        kvtest::StreamCapture out(1, home_.file("out"));
        // With 0, the same failure is printed to standard output with an "E: " prefix instead.
        EXPECT_EQ(utl::win_err_str_intl(555555, &text, 0), 0);
        EXPECT_EQ(out.stop(), "E: win_err_str_intl: FormatMessage failed (317)\n");
    }
    ASSERT_EQ(utl::win_err_str_intl(win::ERROR_ACCESS_DENIED, &text, 0), 1);
    {
        // Inside this block LocalFree fails with the injected error. cleanup still sets text to
        // null and logs that error's number.
        win::fault::Scoped failure(win::fault::Call::LocalFree, win::ERROR_INVALID_HANDLE);
        utl::win_err_str_cleanup(&text, 1);
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(readLog().find("win_err_str_cleanup: LocalFree failed (6)"), std::string::npos);
}

}  // namespace
