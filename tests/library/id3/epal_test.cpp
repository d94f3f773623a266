// The platform layer: error texts, file operations and per-thread errors.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/id3/epal.h"
#include "tests/support/temp_home.h"

namespace {

// One row of the parameterised error-text test. The name is only used by the lambda at the end of
// the instantiation, so it must be unique and contain only characters that are legal in a test
// name.
struct TextCase {
    const char* name;
    epal_error_t code;
    const char* text;
};

// This is the expected text for codes that the cases treat as unmappable: module 3 with number 0,
// module 7, and a negative value. Unlike the mapped texts, it ends in a newline and has no closing
// period.
const char* const kUnmapped =
    "\"Unknown error that can not be mapped (outside of eCDDB error space)\"\n";

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

// Compares the whole returned string, so even a stray blank or a missing period fails the case.
TEST_P(ErrorTextTest, FormatsTheCode) {
    EXPECT_STREQ(epal_error_text(GetParam().code), GetParam().text);
}

// The cases show the formats. A code whose module is zero gets only the quoted text and number. A
// known module adds "Reported in" and the module's name. An unknown number keeps the module but
// reads "Unknown error". A text that ends in a blank keeps it. The local-code-page text is cut to
// 63 characters, ending in "pag".
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextTest,
    ::testing::Values(
        TextCase{"item_not_found_in_id3", 0x91030002,
                 "\"Item not found (0x000002)\". Reported in \"Gracenote Example ID3 Library "
                 "(0x0003)\"."},
        TextCase{"module_zero_short_form", 0x00000004, "\"Invalid argument (0x000004)\"."},
        TextCase{"module_three_number_zero", 0x91030000, kUnmapped},
        TextCase{"module_outside_table", 0x91070002, kUnmapped},
        TextCase{"negative_zlib_code", uint32_t(-3), kUnmapped},
        TextCase{"number_outside_table", 0x91030200,
                 "\"Unknown error (0x000200)\". Reported in \"Gracenote Example ID3 Library "
                 "(0x0003)\"."},
        TextCase{"file_not_found", 0x91020038,
                 "\"File not found (0x000038)\". Reported in \"Gracenote EPAL File System "
                 "(0x0002)\"."},
        TextCase{"invalid_flags_keeps_blank", 0x91030104,
                 "\"ID3 tag or frame header contains invalid flags  (0x000104)\". Reported in "
                 "\"Gracenote Example ID3 Library (0x0003)\"."},
        TextCase{"local_code_page_module", 0x9101003F,
                 "\"No UTF-8 Representation for character encoded in local code pag (0x00003F)\". "
                 "Reported in \"Gracenote EPAL (0x0001)\"."},
        TextCase{"no_error", 0x00000000, "\"No error (0x000000)\"."}),
    [](const auto& info) { return std::string(info.param.name); });

// Every number of the table, with its exact text, through module 0.
TEST(ErrorText, EveryNumberHasItsText) {
    // Each number is passed bare, so its module is zero and every expected text takes the short
    // form without "Reported in".
    const std::vector<std::pair<uint32_t, std::string>> table = {
        {0x0001, "Memory allocation failure"},
        {0x0002, "Item not found"},
        {0x0003, "Error reading or writing"},
        {0x0004, "Invalid argument"},
        {0x0005, "Busy"},
        {0x0006, "Not initialized"},
        {0x0007, "Result too large"},
        {0x0008, "Parameter Unknown"},
        {0x0009, "Bad error that can't be fathomed"},
        {0x000A, "Input buffer is too small for available data"},
        {0x000B, "Invalid format in file or data structure"},
        {0x000C, "Initialization failed"},
        {0x000D, "Unknown checksum algorithm"},
        {0x000E, "Checksums do not match"},
        {0x000F, "Unsupported functionality"},
        {0x0010, "Unsupported option"},
        {0x0011, "Array bounds violation"},
        {0x0012, "Not all database files have same revision information"},
        {0x0037, "Invalid file access"},
        {0x0038, "File not found"},
        {0x0039, "File already exists"},
        {0x003A, "No space left on device"},
        {0x003B, "Too many files open"},
        {0x003C, "Invalid file handle"},
        {0x003D, "Invalid file name"},
        {0x003E, "Reached End of file"},
        {0x0041, "One or more bad UTF-8 encoded characters"},
        {0x0042, "Error fetching the local time"},
        {0x0101, "Invalid ID3 tag or frame header"},
        {0x0102, "Invalid ID3 tag"},
        {0x0103, "ID3 tag contains an invalid frame"},
        {0x0104, "ID3 tag or frame header contains invalid flags "},
        {0x0105, "Unexpected end of the ID3 tag"},
        {0x0106, "Invalid or unexpected tag padding"},
        {0x0107, "Converting strings"},
        {0x0108, "Invalid URL detected"},
        {0x0109, "ZLIB Decompression facilities are not available"},
        {0x010A, "ZLIB Compression facilities are not available"},
        {0x010D, "UTF encoded data contains an invalid sequence of octets (bytes)"},
        {0x010E, "Unicode string is invalid due to a missing byte-order-mark (BOM)"},
    };
    // Builds the expected string in the same format: the quoted text cut to 63 characters, then
    // "0x" and six upper-case hex digits. For example, 0x0038 gives "File not found (0x000038)" in
    // quotes, followed by a period.
    for (const auto& [number, text] : table) {
        // 160 bytes holds 63 text characters plus the quotes, blank, parentheses, "0x", six digits
        // and period.
        char expected[160];
        std::snprintf(expected, sizeof expected, "\"%s (0x%.6X)\".", text.substr(0, 63).c_str(),
                      number);
        // The number is streamed in hex, so a failure names the table row.
        EXPECT_STREQ(epal_error_text(number), expected) << std::hex << number;
    }
}

// Two threads format different codes at once; each sees its own text.
TEST(ErrorText, EachThreadHasItsOwnMessageAndLastError) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counters need no lock.
    std::vector<int> mismatches(8, 0);
    // A name longer than any file system takes.
    const std::string tooLongName(300, 'n');
    // Odd threads format one code and fail an open with an overlong name. Even threads use the
    // other code and a missing path. Mixing them shows whether one thread's text or last error
    // leaks into another.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches, &tooLongName] {
            const epal_error_t code = t % 2 ? 0x91030002u : 0x91020038u;
            // The text is taken once before the loop. Each later call must match it, which fails
            // if threads share one message buffer.
            const std::string expected = epal_error_text(code);
            for (int i = 0; i < 2000; ++i) {
                // A failing open stores this thread's own last error.
                epal_file_open(EPAL_OPEN_READ, t % 2 ? tooLongName.c_str() : "/nonexistent/kv");
                const epal_error_t last = epal_last_error();
                if (last != (t % 2 ? EPAL_FS_ERR_BAD_FILE_NAME : EPAL_FS_ERR_NOT_FOUND)) {
                    ++mismatches[t];
                }
                if (expected != epal_error_text(code)) ++mismatches[t];
            }
        });
    }
    // All threads are joined before the counters are read, so every increment is visible.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Each test gets a fresh TempHome, and home.file builds the paths the test uses inside it.
class EpalFileTest : public ::testing::Test {
protected:
    kvtest::TempHome home;
};

TEST_F(EpalFileTest, MissingFileLeavesFileNotFound) {
    // A failed open returns -1 and leaves its code for epal_last_error.
    EXPECT_EQ(epal_file_open(EPAL_OPEN_READ, home.file("missing.mp3").c_str()), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_NOT_FOUND);
    // Peeking leaves the code stored.
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_NOT_FOUND);
}

// Any path the file system takes is taken: long ones, names with
// characters beyond U+FFFF, and bytes that are not UTF-8 (Linux names are
// bytes). Only what the file system refuses as too long, and no path at all,
// are invalid names.
TEST_F(EpalFileTest, AnyPathTheFileSystemTakesIsTaken) {
    // Each directory name is 200 bytes, under the usual 255-byte limit per name, while the whole
    // path grows past 600 bytes.
    const std::string deep = home.file(std::string(200, 'a') + "/" + std::string(200, 'b'));
    std::filesystem::create_directories(deep);
    const std::string valid[] = {
        deep + "/" + std::string(200, 'c') + ".mp3",         // 600 bytes in all
        home.file("\xF0\x9F\x8E\xB5.mp3"),                   // U+1F3B5
        deep + "/\xF0\x9F\x98\x80 " + std::string(60, 'd'),  // both
        home.file("\xC0\xAF.mp3"),                           // not UTF-8
        home.file("caf\xC3\xA9.mp3"),
    };
    ASSERT_GT(valid[0].size(), 600u);
    for (const std::string& path : valid) {
        SCOPED_TRACE(path);
        // Create returns a handle or -1. Close and remove return an error code, with 0 meaning
        // success.
        const int file = epal_file_create(EPAL_OPEN_READ_WRITE, path.c_str(), 0600);
        ASSERT_NE(file, -1) << epal_error_text(epal_last_error());
        EXPECT_EQ(epal_file_write(file, "x", 1), 1);
        EXPECT_EQ(epal_file_close(file), 0u);
        const int again = epal_file_open(EPAL_OPEN_READ, path.c_str());
        EXPECT_NE(again, -1);
        EXPECT_EQ(epal_file_length(again), 1);
        EXPECT_EQ(epal_file_close(again), 0u);
        EXPECT_EQ(epal_file_remove(path.c_str()), 0u);
    }

    // A single 256-byte name exceeds the usual per-name limit, so this fails as a bad file name
    // rather than as not found.
    EXPECT_EQ(epal_file_open(EPAL_OPEN_READ, home.file(std::string(256, 'n')).c_str()), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_BAD_FILE_NAME);
    EXPECT_EQ(epal_file_open(EPAL_OPEN_READ, nullptr), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_BAD_FILE_NAME);
    // Remove returns its error code directly instead of -1.
    EXPECT_EQ(epal_file_remove(nullptr), EPAL_FS_ERR_BAD_FILE_NAME);
}

TEST_F(EpalFileTest, ReadWriteSeekTruncate) {
    const std::string path = home.file("data.bin");
    // TRUNCATE makes the file start empty even if it already exists.
    const int file = epal_file_create(EPAL_OPEN_READ_WRITE | EPAL_OPEN_TRUNCATE, path.c_str(), 0600);
    ASSERT_NE(file, -1);
    EXPECT_EQ(epal_file_write(file, "abcdef", 6), 6);
    EXPECT_EQ(epal_file_tell(file), 6);
    EXPECT_EQ(epal_file_length(file), 6);
    // The buffer is zeroed, so the three bytes read stay terminated for EXPECT_STREQ.
    char buffer[8] = {};
    EXPECT_EQ(epal_file_read_at(file, 2, buffer, 3), 3);
    EXPECT_STREQ(buffer, "cde");
    // Writing at offset 8 into a 6-byte file makes it 9 bytes long, with offsets 6 and 7 zero.
    EXPECT_EQ(epal_file_write_at(file, 8, "z", 1), 1);  // past the end leaves a hole of zeros
    EXPECT_EQ(epal_file_length(file), 9);
    // Only offsets 7 and 8 exist past 7, so a request for 8 bytes returns 2: a zero and then 'z'.
    EXPECT_EQ(epal_file_read_at(file, 7, buffer, 8), 2);  // short at the end
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'z');
    // Three back from the end of 9 is 6; one further from there is 7.
    EXPECT_EQ(epal_file_seek(file, -3, EPAL_SEEK_END), 6);
    EXPECT_EQ(epal_file_seek(file, 1, EPAL_SEEK_CURRENT), 7);
    // 9 is not a seek origin, so the call fails and stores INVALID_ARG.
    EXPECT_EQ(epal_file_seek(file, 0, 9), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_INVALID_ARG);
    // The position was 7, past the new length of 4.
    EXPECT_EQ(epal_file_truncate(file, 4), 0u);
    EXPECT_EQ(epal_file_tell(file), 4);  // moved to the new end
    // Truncating to a larger size grows the file.
    EXPECT_EQ(epal_file_truncate(file, 10), 0u);
    EXPECT_EQ(epal_file_length(file), 10);
    EXPECT_EQ(epal_file_read_at(file, -1, buffer, 1), -1);
    EXPECT_EQ(epal_file_close(file), 0u);
    // After close, the number is no longer a handle.
    EXPECT_EQ(epal_file_read(file, buffer, 1), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_BAD_HANDLE);
    EXPECT_EQ(epal_file_remove(path.c_str()), 0u);
    // The second remove finds nothing and reports NOT_FOUND.
    EXPECT_EQ(epal_file_remove(path.c_str()), EPAL_FS_ERR_NOT_FOUND);
}

TEST_F(EpalFileTest, OpenFlags) {
    const std::string path = home.file("flags.bin");
    // EXCLUSIVE makes a second create of the same path fail with EXISTS.
    int file = epal_file_create(EPAL_OPEN_WRITE | EPAL_OPEN_EXCLUSIVE, path.c_str(), 0600);
    ASSERT_NE(file, -1);
    char byte;
    EXPECT_EQ(epal_file_read(file, &byte, 1), -1) << "write only";
    epal_file_close(file);
    EXPECT_EQ(epal_file_create(EPAL_OPEN_WRITE | EPAL_OPEN_EXCLUSIVE, path.c_str(), 0600), -1);
    EXPECT_EQ(epal_last_error(), EPAL_FS_ERR_EXISTS);
    // No access bit: read only.
    file = epal_file_open(0, path.c_str());
    ASSERT_NE(file, -1);
    EXPECT_EQ(epal_file_write(file, "x", 1), -1);
    epal_file_close(file);
    // Read and write wins over write only.
    file = epal_file_open(EPAL_OPEN_WRITE | EPAL_OPEN_READ_WRITE | EPAL_OPEN_APPEND, path.c_str());
    ASSERT_NE(file, -1);
    EXPECT_EQ(epal_file_write(file, "xy", 2), 2);
    EXPECT_EQ(epal_file_read_at(file, 0, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    epal_file_close(file);
}

TEST(EpalMemory, ReallocAndFreeAcceptNull) {
    // A null block makes realloc allocate, and free accepts null without effect.
    void* block = epal_realloc(nullptr, 16);
    ASSERT_NE(block, nullptr);
    block = epal_realloc(block, 64);
    ASSERT_NE(block, nullptr);
    epal_free(block);
    epal_free(nullptr);
}

}  // namespace
