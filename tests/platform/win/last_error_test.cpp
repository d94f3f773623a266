/*
 * Checks the emulated Win32 last error. The value is kept per thread, and errno values map onto
 * Windows codes and set it. FormatSystemMessage returns a LocalFree-owned system text ending in
 * CRLF, while error_text gives it without the break. A code without text fails, and fault
 * injection makes FormatMessage fail a set number of times or until cleared.
 */
#include "platform/win/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/win/fault_injection.h"

namespace {

using namespace win;

// A new thread starts at ERROR_SUCCESS, and its own write does not reach the main thread.
TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread other([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// ENOSPC and EDQUOT both map to ERROR_DISK_FULL, and each mapping call also sets the last error.
TEST(LastError, ErrnoValuesMapToWindowsCodes) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {{0, ERROR_SUCCESS},
                 {ENOENT, ERROR_FILE_NOT_FOUND},
                 {ENOTDIR, ERROR_PATH_NOT_FOUND},
                 {EACCES, ERROR_ACCESS_DENIED},
                 {EEXIST, ERROR_ALREADY_EXISTS},
                 {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
                 {ENOSPC, ERROR_DISK_FULL},
                 {EDQUOT, ERROR_DISK_FULL},
                 {EIO, ERROR_GEN_FAILURE}};
    for (const auto& c : cases) {
        EXPECT_EQ(error_from_errno(c.err), c.code) << c.err;
        EXPECT_EQ(set_last_error_from_errno(c.err), c.code);
        EXPECT_EQ(GetLastError(), c.code);
    }
}

TEST(LastError, SystemTextsEndWithALineBreakAndKeepInserts) {
    char* text = nullptr;
    DWORD length = FormatSystemMessage(ERROR_ACCESS_DENIED, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Access is denied.\r\n");
    EXPECT_EQ(length, std::strlen(text));
    EXPECT_EQ(LocalFree(text), nullptr);

    // Inserts such as %1 are left in the text rather than expanded.
    ASSERT_GT(FormatSystemMessage(ERROR_MR_MID_NOT_FOUND, &text), 0u);
    EXPECT_NE(std::strstr(text, "0x%1"), nullptr);
    LocalFree(text);
    EXPECT_EQ(error_text(ERROR_ACCESS_DENIED), "Access is denied.");
    EXPECT_EQ(error_text(ERROR_DISK_FULL), "There is not enough space on the disk.");
}

TEST(LastError, CodeWithoutTextFails) {
    // Starts non-null so the test proves that a failure writes nullptr back.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(FormatSystemMessage(123456, &text), 0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(error_text(123456), "");
}

TEST(LastError, InjectedFailuresHappenAsOftenAsArmed) {
    // With a count of 2, the next two calls fail with the armed code and the third succeeds; a
    // count of -1 fails every call until clear_all.
    fault::arm(fault::Call::FormatMessage, ERROR_NOT_ENOUGH_MEMORY, 2);
    char* text = nullptr;
    EXPECT_EQ(FormatSystemMessage(ERROR_SUCCESS, &text), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(FormatSystemMessage(ERROR_SUCCESS, &text), 0u);
    EXPECT_GT(FormatSystemMessage(ERROR_SUCCESS, &text), 0u);
    LocalFree(text);

    fault::arm(fault::Call::FormatMessage, ERROR_GEN_FAILURE, -1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FormatSystemMessage(ERROR_SUCCESS, &text), 0u);
    fault::clear_all();
    EXPECT_GT(FormatSystemMessage(ERROR_SUCCESS, &text), 0u);
    LocalFree(text);
}

}  // namespace
