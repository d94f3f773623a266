/*
 * Tests reading the version resource of a program file in the order size, fetch, query. It uses
 * the sample program built with KV_VERSION_RESOURCE(2, 5, 17, 300) as well as a plain text file, a
 * corrupt ELF, a missing file and a buffer one byte too small.
 */
#include "platform/win/version_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/last_error.h"
#include "tests/support/temp_home.h"

namespace {

using namespace win;

TEST(VersionResource, ProgramWithResourceHandsOutItsFixedInfo) {
    // The handle is preset to 99 so that the check shows the call sets it to 0.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSizeA(KV_WIN_VERSION_SAMPLE, &handle);
    ASSERT_GE(size, sizeof(VersionResource));
    EXPECT_EQ(handle, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(KV_WIN_VERSION_SAMPLE, handle, size, block.data()));
    void* fixed = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &length));
    // The root query "\\" returns the 52-byte fixed-info structure.
    ASSERT_EQ(length, 52u);
    auto* info = static_cast<VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(info->dwSignature, kFixedFileInfoSignature);
    // Each DWORD packs two 16-bit parts, so 2.5 becomes (2<<16)|5 = 0x00020005 and 17.300 becomes
    // (17<<16)|300 = 0x0011012C.
    EXPECT_EQ(info->dwProductVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(info->dwProductVersionLS, (17u << 16) | 300u);
    // A StringFileInfo query is refused, while the fixed info at "\\" succeeds.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", &fixed, &length));
}

TEST(VersionResource, FilesWithoutResourceOrMissingAreTold) {
    kvtest::TempHome home;
    const std::string text = home.file("plain.txt");
    ASSERT_TRUE(kvtest::writeFile(text, "not a program"));
    // An ELF header whose section table points past the end of the file.
    std::string broken =
        "\x7f"
        "ELF";
    // Padding brings the header to 64 bytes, the size of an ELF64 header.
    broken += std::string(60, '\0');
    broken[4] = 2;                           // 64-bit
    broken[0x28] = static_cast<char>(0xFF);  // e_shoff far beyond the file
    broken[0x3A] = 64;                       // e_shentsize
    broken[0x3C] = 5;                        // e_shnum
    const std::string elf = home.file("broken.elf");
    ASSERT_TRUE(kvtest::writeFile(elf, broken));

    const struct {
        std::string file;
        DWORD error;
    } cases[] = {{text, ERROR_RESOURCE_TYPE_NOT_FOUND},
                 {elf, ERROR_RESOURCE_TYPE_NOT_FOUND},
                 {home.file("missing"), ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        // Clearing the last error first means the check below sees only the error set by this
        // call.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA(c.file.c_str(), nullptr), 0u) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
}

TEST(VersionResource, SmallBufferIsRefused) {
    DWORD size = GetFileVersionInfoSizeA(KV_WIN_VERSION_SAMPLE, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    // A buffer one byte short of the reported size is refused with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(GetFileVersionInfoA(KV_WIN_VERSION_SAMPLE, 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
