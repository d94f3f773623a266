// Text codecs: UTF-8 validation, frame text decoding and the written forms.
#include <gtest/gtest.h>

#include <string>

#include "library/id3/id3.h"
#include "library/id3/id3_text.h"
#include "tests/library/id3/id3_fixtures.h"

namespace {

using id3test::Bytes;

// On success, codePoint and used give the decoded value and how many bytes it took. A non-zero
// error means the sequence is refused.
struct Utf8Case {
    const char* name;
    Bytes bytes;
    epal_error_t error;  // 0: valid
    uint32_t codePoint;
    size_t used;
};

class Utf8DecodeTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, DecodesOrRefuses) {
    const auto& c = GetParam();
    uint32_t codePoint = 0;
    size_t used = 0;
    // codePoint and used are checked only on success; their values after a refusal are not part of
    // the contract tested.
    EXPECT_EQ(id3_utf8_decode(c.bytes.data(), c.bytes.size(), &codePoint, &used), c.error);
    if (c.error == 0) {
        EXPECT_EQ(codePoint, c.codePoint);
        EXPECT_EQ(used, c.used);
    }
}

// A worked case: C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9. Overlong
// forms, encoded surrogates, stray or missing continuation bytes and five-byte leads all give the
// sequence error. Above U+10FFFF gives a separate range error.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8DecodeTest,
    ::testing::Values(
        Utf8Case{"ascii", {0x41}, 0, 0x41, 1},
        Utf8Case{"two_bytes", {0xC3, 0xA9}, 0, 0xE9, 2},
        Utf8Case{"three_bytes", {0xE2, 0x82, 0xAC}, 0, 0x20AC, 3},
        Utf8Case{"four_bytes", {0xF0, 0x9F, 0x8E, 0xB5}, 0, 0x1F3B5, 4},
        Utf8Case{"largest", {0xF4, 0x8F, 0xBF, 0xBF}, 0, 0x10FFFF, 4},
        Utf8Case{"overlong_slash", {0xC0, 0xAF}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"overlong_three", {0xE0, 0x80, 0xAF}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"overlong_four", {0xF0, 0x80, 0x80, 0xAF}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"surrogate_high", {0xED, 0xA0, 0x80}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"surrogate_low", {0xED, 0xBF, 0xBF}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"stray_continuation", {0x80}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"five_byte_lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, ID3_ERR_BAD_UTF_SEQUENCE, 0,
                 0},
        Utf8Case{"bad_follower", {0xC3, 0x41}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"cut_short", {0xE2, 0x82}, ID3_ERR_BAD_UTF_SEQUENCE, 0, 0},
        Utf8Case{"above_unicode", {0xF4, 0x90, 0x80, 0x80}, ID3_ERR_CODE_POINT_RANGE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// encoding is the frame's encoding byte (0, 1 and 3 appear here), and bytes is the frame text as
// stored.
struct ReadCase {
    const char* name;
    int encoding;
    Bytes bytes;
    epal_error_t error;
    std::string utf8;
};

class FrameTextReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FrameTextReadTest, ConvertsToUtf8) {
    const auto& c = GetParam();
    char* text = nullptr;
    // 0x1118 is the same options value used for the default write cases.
    EXPECT_EQ(id3_text_to_utf8(c.encoding, c.bytes.data(), c.bytes.size(), 0x1118, &text), c.error);
    if (c.error == 0) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.utf8);
    }
    // The text is freed on both paths, success and failure.
    epal_free(text);
}

// UTF-16 takes its byte order from the BOM: FF FE is little-endian, FE FF big-endian. The pair
// D83C DFB5 gives 0x10000 + ((0xD83C - 0xD800) << 10) + (0xDFB5 - 0xDC00) = 0x1F3B5. A missing BOM
// or a lone surrogate, including a high one at the very end, is refused.
INSTANTIATE_TEST_SUITE_P(
    Encodings, FrameTextReadTest,
    ::testing::Values(
        ReadCase{"latin1_e_acute", 0, {0xE9}, 0, "\xC3\xA9"},
        ReadCase{"utf16_le", 1, {0xFF, 0xFE, 0x43, 0x00, 0xE9, 0x00}, 0, "C\xC3\xA9"},
        ReadCase{"utf16_be", 1, {0xFE, 0xFF, 0x00, 0x43, 0x00, 0xE9}, 0, "C\xC3\xA9"},
        ReadCase{"utf16_surrogate_pair", 1, {0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF}, 0,
                 "\xF0\x9F\x8E\xB5"},
        ReadCase{"utf16_without_bom", 1, {0x41, 0x00}, ID3_ERR_MISSING_BOM, ""},
        ReadCase{"utf16_lone_high", 1, {0xFF, 0xFE, 0x3C, 0xD8, 0x41, 0x00},
                 ID3_ERR_BAD_UTF_SEQUENCE, ""},
        ReadCase{"utf16_lone_low", 1, {0xFF, 0xFE, 0xB5, 0xDF}, ID3_ERR_BAD_UTF_SEQUENCE, ""},
        ReadCase{"utf16_high_at_end", 1, {0xFF, 0xFE, 0x3C, 0xD8}, ID3_ERR_BAD_UTF_SEQUENCE, ""},
        // An odd last byte is not half a unit to read past the end.
        ReadCase{"utf16_odd_length", 1, {0xFF, 0xFE, 0x41, 0x00, 0x42}, 0, "A"},
        ReadCase{"utf8_copied", 3, {0xE2, 0x82, 0xAC}, 0, "\xE2\x82\xAC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTextRead, LocalCodePageOptionRefusesWhatTheLocaleCannotRead) {
    // The C locale has no character for 0xE9.
    char* text = nullptr;
    const unsigned char bytes[] = {0x41, 0xE9};
    // Length 1 passes only 0x41, so this succeeds. The call below adds the byte the locale cannot
    // represent.
    EXPECT_EQ(id3_text_to_utf8(0, bytes, 1, 0x20, &text), 0u);
    EXPECT_STREQ(text, "A");
    epal_free(text);
    // Reset, so the second call starts from a null output rather than the freed pointer.
    text = nullptr;
    EXPECT_EQ(id3_text_to_utf8(0, bytes, 2, 0x20, &text), 0x9101003Fu);
    epal_free(text);
}

// options choose the written form, and encodingByte is the frame encoding byte that form reports.
// bytes is the exact output, including the BOM where there is one.
struct WriteCase {
    const char* name;
    uint16_t options;
    std::string utf8;
    epal_error_t error;
    uint8_t encodingByte;
    Bytes bytes;  // with terminator
};

class FrameTextWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FrameTextWriteTest, WritesTheChosenForm) {
    const auto& c = GetParam();
    const char* texts[] = {c.utf8.c_str()};
    id3_text_form form;
    // The form is chosen from the options and all texts, here just one. Append runs only if the
    // choice succeeded, so an error from either step is what gets compared.
    epal_error_t error = id3_text_choose_form(c.options, texts, 1, &form);
    id3_buffer out;
    id3_buffer_init(&out);
    if (error == 0) error = id3_text_append(&out, form, c.utf8.c_str());
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
        EXPECT_EQ(id3_text_form_encoding(form), c.encodingByte);
        EXPECT_EQ(Bytes(out.data, out.data + out.length), c.bytes);
    } else {
        // This holds whether choose_form failed before any append or the append itself refused the
        // text.
        EXPECT_EQ(out.length, 0u) << "a failed text leaves nothing behind";
    }
    id3_buffer_free(&out);
}

// Under 0x1118, ASCII stays single-byte with encoding 0, while non-ASCII becomes UTF-16LE with a
// BOM and a two-byte terminator. 0x0001 writes Latin-1 and refuses U+20AC. 0x0002 and 0x0004 give
// big- and little-endian UTF-16. A leading UTF-8 BOM is dropped, not written. 0x0003, the first
// two values combined, is refused as an invalid argument.
INSTANTIATE_TEST_SUITE_P(
    Options, FrameTextWriteTest,
    ::testing::Values(
        WriteCase{"default_ascii_unchanged", 0x1118, "Cafe", 0, 0, {'C', 'a', 'f', 'e', 0}},
        WriteCase{"default_non_ascii_utf16le",
                  0x1118,
                  "Caf\xC3\xA9",
                  0,
                  1,
                  {0xFF, 0xFE, 0x43, 0x00, 0x61, 0x00, 0x66, 0x00, 0xE9, 0x00, 0x00, 0x00}},
        WriteCase{"latin1", 0x0001, "Caf\xC3\xA9", 0, 0, {'C', 'a', 'f', 0xE9, 0}},
        WriteCase{"latin1_too_high", 0x0001, "\xE2\x82\xAC", ID3_ERR_CODE_POINT_RANGE, 0, {}},
        WriteCase{"utf16be", 0x0002, "A", 0, 1, {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}},
        WriteCase{"utf16le", 0x0004, "A", 0, 1, {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}},
        WriteCase{"surrogate_pair",
                  0x0004,
                  "\xF0\x9F\x8E\xB5",
                  0,
                  1,
                  {0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF, 0x00, 0x00}},
        WriteCase{"bom_dropped", 0x0004, "\xEF\xBB\xBF" "A", 0, 1, {0xFF, 0xFE, 0x41, 0x00, 0x00,
                                                                    0x00}},
        WriteCase{"overlong_refused", 0x0004, "\xC0\xAF", ID3_ERR_BAD_UTF_SEQUENCE, 0, {}},
        WriteCase{"surrogate_refused", 0x0004, "\xED\xA0\x80", ID3_ERR_BAD_UTF_SEQUENCE, 0, {}},
        WriteCase{"other_option", 0x0003, "A", ID3_ERR_INVALID_ARG, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
