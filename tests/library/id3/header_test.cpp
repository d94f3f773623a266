// Reading tags: headers of every version, extended headers, syncsafe sizes,
// frame headers with their extra bytes, and the bounds they must respect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

class HeaderTest : public ::testing::Test {
protected:
    // Writes the bytes to a file and reads its tag.
    epal_error_t readBytesAsTag(const Bytes& bytes) {
        const std::string path = home.file("t.mp3");
        EXPECT_TRUE(writeBytes(path, bytes));
        return tag.open(path);
    }

    kvtest::TempHome home;
    OpenTag tag;
};

TEST_F(HeaderTest, TwelveByteEmptyV23TagHasNoFrames) {
    const Bytes file = cat({
        str("ID3"),              // magic
        {0x03, 0x00},            // version 2.3.0
        {0x00},                  // flags
        {0x00, 0x00, 0x00, 0x00},  // tag size 0
        {0xAA, 0xBB},            // audio
    });
    ASSERT_EQ(readBytesAsTag(file), 0u);
    EXPECT_EQ(tag.tag->frame_count, 0u);
    uint8_t major = 0, revision = 9;
    EXPECT_EQ(id3_tag_get_version(tag.tag, &major, &revision), 0u);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(revision, 0);
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    epal_error_t error;
};

class HeaderRefusalTest : public HeaderTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderRefusalTest, RefusesWithItsCode) {
    EXPECT_EQ(readBytesAsTag(GetParam().bytes), GetParam().error);
    EXPECT_EQ(tag.tag, nullptr) << "a failed read leaves no handle";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderRefusalTest,
    ::testing::Values(
        HeaderCase{"empty_file", {}, ID3_ERR_NOT_FOUND},
        HeaderCase{"nine_bytes", cat({str("ID3"), {3, 0, 0, 0, 0, 0}}), ID3_ERR_NOT_FOUND},
        HeaderCase{"no_magic", cat({str("RIFF"), zeros(20)}), ID3_ERR_NOT_FOUND},
        HeaderCase{"size_byte_0x80", cat({str("ID3"), {3, 0, 0}, {0, 0, 0x80, 0}}),
                   ID3_ERR_BAD_HEADER},
        HeaderCase{"version_0xff", cat({str("ID3"), {0xFF, 0, 0}, {0, 0, 0, 0}}),
                   ID3_ERR_BAD_HEADER},
        HeaderCase{"revision_0xff", cat({str("ID3"), {3, 0xFF, 0}, {0, 0, 0, 0}}),
                   ID3_ERR_BAD_HEADER},
        HeaderCase{"version_5", cat({str("ID3"), {5, 0, 0}, {0, 0, 0, 0}}),
                   ID3_ERR_UNSUPPORTED_VERSION},
        HeaderCase{"v22_extended_flag", cat({str("ID3"), {2, 0, 0x40}, {0, 0, 0, 0}}),
                   ID3_ERR_BAD_FLAGS},
        HeaderCase{"v23_footer_flag", cat({str("ID3"), {3, 0, 0x10}, {0, 0, 0, 0}}),
                   ID3_ERR_BAD_FLAGS},
        HeaderCase{"v24_low_flag", cat({str("ID3"), {4, 0, 0x08}, {0, 0, 0, 0}}),
                   ID3_ERR_BAD_FLAGS},
        // The extended header claims more than the tag holds.
        HeaderCase{"v23_extended_too_long",
                   cat({tagHeader(3, 0x40, 10), be32(200), {0, 0}, be32(0)}), ID3_ERR_BAD_TAG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderTest, V22FramesUseThreeCharacterIds) {
    const Bytes frames = cat({
        frame22("TT2", latin1Text("Title")),  // title
        frame22("TP1", latin1Text("Artist")),  // lead artist
        frame22("TRK", latin1Text("3/9")),  // track
    });
    ASSERT_EQ(readBytesAsTag(makeTag(2, frames, 16)), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TT2", "TP1", "TRK"}));
    char* text = nullptr;
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), "Title");
    int number = 0, count = 0;
    ASSERT_EQ(id3_get_track(tag.tag, &number, &count), 0u);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(count, 9);
}

TEST_F(HeaderTest, V23ExtendedHeaderIsSkipped) {
    for (bool withCrc : {false, true}) {
        const Bytes extended = cat({
            be32(withCrc ? 10 : 6),  // extended header size
            {withCrc ? uint8_t(0x80) : uint8_t(0), 0x00},  // extended flags
            be32(4),  // padding size
            withCrc ? be32(0xDEADBEEF) : Bytes{},  // CRC
        });
        const Bytes frames = frame23("TIT2", latin1Text("Ext"));
        const Bytes file = cat({
            tagHeader(3, 0x40, uint32_t(extended.size() + frames.size() + 4)),  // header
            extended,   // extended header
            frames,     // one frame
            zeros(4),   // padding
        });
        ASSERT_EQ(readBytesAsTag(file), 0u) << withCrc;
        EXPECT_EQ(tag.tag->header->ext_length, withCrc ? 14u : 10u);
        EXPECT_EQ(tag.tag->header->padding_size, 4u);
        if (withCrc) {
            EXPECT_EQ(tag.tag->header->crc, 0xDEADBEEFu);
        }
        char* text = nullptr;
        ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
        EXPECT_EQ(take(text), "Ext");
    }
}

TEST_F(HeaderTest, V24ExtendedHeaderSkipsFlagData) {
    const Bytes extended = cat({
        syncsafe(14),            // size: bytes it occupies
        {0x01},                  // one flag byte
        {0x30},                  // CRC (0x20) and restrictions (0x10)
        {0x05}, zeros(5),        // CRC data
        {0x01}, {0x00},          // restrictions data
    });
    const Bytes frames = frame24("TIT2", latin1Text("V4"));
    const Bytes file = cat({tagHeader(4, 0x40, uint32_t(extended.size() + frames.size())),
                            extended, frames});
    ASSERT_EQ(readBytesAsTag(file), 0u);
    EXPECT_EQ(tag.tag->header->ext_length, 14u);
    EXPECT_EQ(tag.tag->header->ext_flags, 0x30);
    char* text = nullptr;
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), "V4");
}

TEST_F(HeaderTest, V24FrameSizesAreSyncsafeUnlessTheyCannotBe) {
    struct Case {
        Bytes sizeBytes;
        uint32_t size;
    };
    for (const Case& c : {Case{{0x00, 0x00, 0x02, 0x01}, 257}, Case{{0x00, 0x00, 0x01, 0xFF}, 511}}) {
        const Bytes body = cat({{0x00}, Bytes(c.size - 1, 'x')});
        const Bytes frame = cat({
            str("TIT2"),   // id
            c.sizeBytes,   // size
            {0x00, 0x00},  // flags
            body,          // encoding byte and text
        });
        ASSERT_EQ(readBytesAsTag(makeTag(4, frame, 8)), 0u);
        ASSERT_EQ(tag.tag->frame_count, 1u);
        EXPECT_EQ(tag.tag->first->frame->stored_size, c.size);
        EXPECT_EQ(tag.tag->first->frame->data_length, c.size);
    }
}

TEST_F(HeaderTest, V24GroupEncryptionAndDataLengthBytes) {
    const Bytes frame = cat({
        str("PRIV"),               // id
        syncsafe(1 + 1 + 4 + 3),   // size: group, method, data length, data
        {0x00},                    // status flags
        {0x45},                    // format: grouping 0x40, encrypted 0x04, data length 0x01
        {0x07},                    // group identifier
        {0x81},                    // encryption method
        syncsafe(3),               // data length
        {0xAA, 0xBB, 0xCC},        // data
    });
    ASSERT_EQ(readBytesAsTag(makeTag(4, frame, 4)), 0u);
    ASSERT_EQ(tag.tag->frame_count, 1u);
    const id3_frame* f = tag.tag->first->frame;
    EXPECT_EQ(f->group, 0x07);
    EXPECT_EQ(f->encryption, 0x81);
    EXPECT_EQ(f->declared_length, 3u);
    EXPECT_EQ(Bytes(f->data, f->data + f->data_length), (Bytes{0xAA, 0xBB, 0xCC}));
}

// Extra bytes that the flags announce must fit in the frame; one that cannot
// hold them is kept as it is stored, and the frames after it are read.
TEST_F(HeaderTest, ExtraBytesBeyondTheFrameKeepItAsStored) {
    const Bytes good = frame24("TIT2", latin1Text("first"));
    const Bytes bad = cat({
        str("TALB"),         // id
        syncsafe(3),         // size: 3 bytes held
        {0x00, 0x41},        // flags: grouping and data length, 5 extra bytes
        {0x01, 0x00, 0x00},  // too few for them
    });
    ASSERT_EQ(readBytesAsTag(makeTag(4, cat({good, bad, good}), 4)), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TIT2", "TALB", "TIT2"}));
    const id3_frame* kept = tag.tag->first->next->frame;
    EXPECT_EQ(kept->raw, 1);
    EXPECT_EQ(Bytes(kept->data, kept->data + kept->data_length), (Bytes{0x01, 0x00, 0x00}));
    char* text = nullptr;
    EXPECT_EQ(id3_get_album(tag.tag, &text), ID3_ERR_NOT_FOUND) << "it cannot be read";

    const Bytes v23 = cat({str("TALB"), be32(2), {0x00, 0x80}, {0x00, 0x00}});  // 4-byte size, 2 held
    ASSERT_EQ(readBytesAsTag(makeTag(3, cat({frame23("TIT2", latin1Text("a")), v23}), 4)), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TIT2", "TALB"}));
}

// A frame must end inside the tag area, its own header counted.
TEST_F(HeaderTest, FrameBoundIncludesItsHeaderAndTheTagHeader) {
    const Bytes exact = frame23("TIT2", latin1Text("123456789"));  // 10 + 10 bytes
    ASSERT_EQ(readBytesAsTag(cat({tagHeader(3, 0, 20), exact, zeros(64)})), 0u);
    EXPECT_EQ(tag.tag->frame_count, 1u);

    const Bytes over = cat({str("TIT2"), be32(11), {0, 0}, latin1Text("1234567890")});
    ASSERT_EQ(readBytesAsTag(cat({tagHeader(3, 0, 20), over, zeros(64)})), 0u);
    EXPECT_EQ(tag.tag->frame_count, 0u);
}

TEST_F(HeaderTest, InvalidIdStopsTheFramesButKeepsThoseBefore) {
    const Bytes frames = cat({
        frame23("TIT2", latin1Text("one")),  // valid
        frame23("TPE1", latin1Text("two")),  // valid
        frame23("TaLB", latin1Text("three")),  // lower-case letter
        frame23("TCON", latin1Text("four")),  // never reached
    });
    ASSERT_EQ(readBytesAsTag(makeTag(3, frames, 10)), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TIT2", "TPE1"}));
}

TEST_F(HeaderTest, TagSizeBeyondTheFileKeepsFramesReadSoFar) {
    const Bytes frames = frame23("TIT2", latin1Text("kept"));
    // The area claims 4000 bytes but the file ends inside the second frame.
    const Bytes file = cat({tagHeader(3, 0, 4000), frames, str("TPE1"), be32(100), {0, 0}, {0}});
    ASSERT_EQ(readBytesAsTag(file), 0u);
    EXPECT_EQ(frameIds(tag.tag), std::vector<std::string>{"TIT2"});
}

// A short read names itself, whatever error an earlier call left behind.
TEST_F(HeaderTest, ShortReadsAreErrorReadingOrWritingNotAStaleCode) {
    const auto leaveStaleError = [this] {
        EXPECT_EQ(epal_file_open(EPAL_OPEN_READ, home.file("missing").c_str()), -1);
        ASSERT_EQ(epal_last_error(), EPAL_FS_ERR_NOT_FOUND);
    };
    // The extended header is cut off by the end of the file.
    const Bytes cutExtended = cat({tagHeader(3, 0x40, 40), be32(6), {0x00}});
    leaveStaleError();
    EXPECT_EQ(readBytesAsTag(cutExtended), ID3_ERR_IO);

    // In file mode the frame's data is read when it is asked for.
    const Bytes cutFrame = cat({
        tagHeader(3, 0, 4000),                  // area beyond the end of the file
        str("TIT2"), be32(100), {0x00, 0x00},   // a frame of 100 bytes
        latin1Text("only a few"),               // the file ends here
    });
    tag.config.load_mode = ID3_LOAD_IN_FILE;
    ASSERT_EQ(readBytesAsTag(cutFrame), 0u);
    leaveStaleError();
    char* text = nullptr;
    EXPECT_EQ(id3_get_title(tag.tag, &text), ID3_ERR_IO);
    EXPECT_EQ(text, nullptr);
}

TEST(Syncsafe, RoundTripKeepsLow28Bits) {
    unsigned char bytes[4];
    for (uint32_t value : {0u, 127u, 128u, 257u, 0x0FFFFFFFu}) {
        id3_syncsafe_encode(value, bytes);
        for (unsigned char b : bytes) EXPECT_LT(b, 0x80);
        EXPECT_EQ(id3_syncsafe_decode(bytes), value);
    }
    id3_syncsafe_encode(0x1FFFFFFFu, bytes);
    EXPECT_EQ(id3_syncsafe_decode(bytes), 0x0FFFFFFFu);
}

}  // namespace
