// Compressed frames: reading through the configured decompressor, trusting
// zlib's length, and writing them back compressed, with every check made
// before the file is touched.
#include <gtest/gtest.h>

#include <string>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

class CompressionTest : public ::testing::Test {
protected:
    // Every test starts with the zlib-backed callbacks installed, and a test clears one to check
    // its absence.
    void SetUp() override {
        tag.config.decompress = zUncompress;
        tag.config.compress = zCompress;
        tag.config.compress_bound = zBound;
    }
    std::string path() const { return home.file("c.mp3"); }

    kvtest::TempHome home;
    OpenTag tag;
};

// 300 repeated letters plus the encoding byte: the body compresses far below its length.
const Bytes kTitleBody = latin1Text(std::string(300, 'T'));

// ID3v2.3: format flag 0x80 and a 4-byte decompressed size before the data.
Bytes compressedV23(uint32_t declared, const Bytes& body = kTitleBody) {
    // The decompressed size is taken as a parameter, so tests can declare sizes that do not match
    // the data.
    const Bytes packed = deflate(body);
    return cat({
        str("TIT2"),                           // id
        be32(uint32_t(4 + packed.size())),     // size as stored
        {0x00, 0x80},                          // flags: compressed
        be32(declared),                        // decompressed size
        packed,                                // zlib data
    });
}

TEST_F(CompressionTest, ReadsCompressedFramesOfBothVersions) {
    ASSERT_TRUE(writeBytes(path(), makeTag(3, compressedV23(uint32_t(kTitleBody.size())), 8)));
    ASSERT_EQ(tag.open(path()), 0u);
    char* text = nullptr;
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), std::string(300, 'T'));

    const Bytes packed = deflate(kTitleBody);
    const Bytes v24 = cat({
        str("TIT2"),                                // id
        syncsafe(uint32_t(4 + packed.size())),      // size as stored
        {0x00, 0x09},                               // flags: compressed, data length
        syncsafe(uint32_t(kTitleBody.size())),      // data length
        packed,                                     // zlib data
    });
    // Writing to the same path and reopening replaces the v2.3 tag opened above.
    ASSERT_TRUE(writeBytes(path(), makeTag(4, v24, 8)));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), std::string(300, 'T'));
}

// A v2.4 frame flagged compressed but without a data length is kept as stored and marked raw. It
// is still counted, but the title getter does not find it as text.
TEST_F(CompressionTest, V24CompressedFrameWithoutDataLengthIsKeptAsStored) {
    const Bytes packed = deflate(kTitleBody);
    const Bytes frames = cat({
        frame24("TPE1", latin1Text("kept")),                              // before it
        cat({str("TIT2"), syncsafe(uint32_t(packed.size())), {0x00, 0x08}, packed}),  // no length
    });
    ASSERT_TRUE(writeBytes(path(), makeTag(4, frames, 8)));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(tag.tag->frame_count, 2u);
    EXPECT_EQ(tag.tag->last->frame->raw, 1);
    char* text = nullptr;
    EXPECT_EQ(id3_get_title(tag.tag, &text), ID3_ERR_NOT_FOUND);
}

TEST_F(CompressionTest, DeclaredSizeIsCappedAndTheActualLengthTrusted) {
    // Whether the declared size is 5000 bytes too large or close to 256 MiB, the opened frame's
    // data_length is the length zlib actually produced.
    for (uint32_t declared : {uint32_t(kTitleBody.size() + 5000), 0x0FFFFFFFu}) {
        ASSERT_TRUE(writeBytes(path(), makeTag(3, compressedV23(declared), 8)));
        ASSERT_EQ(tag.open(path()), 0u) << declared;
        EXPECT_EQ(tag.tag->first->frame->data_length, kTitleBody.size());
        char* text = nullptr;
        ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
        EXPECT_EQ(take(text).size(), 300u);
    }
}

TEST_F(CompressionTest, DecompressorErrorsAndAbsenceFailTheRead) {
    // A declared size of 10 is smaller than the 301-byte body, so the decompressor's Z_BUF_ERROR
    // becomes the open's result and no tag is kept.
    ASSERT_TRUE(writeBytes(path(), makeTag(3, compressedV23(10), 8)));  // too small for the data
    EXPECT_EQ(tag.open(path()), epal_error_t(Z_BUF_ERROR));
    EXPECT_EQ(tag.tag, nullptr);

    tag.config.decompress = nullptr;
    ASSERT_TRUE(writeBytes(path(), makeTag(3, compressedV23(uint32_t(kTitleBody.size())), 8)));
    // A compressed frame with no decompressor configured fails the whole open.
    EXPECT_EQ(tag.open(path()), ID3_ERR_NO_DECOMPRESS);
}

TEST_F(CompressionTest, WritesCompressedFramesBackCompressed) {
    const Bytes frames = cat({compressedV23(uint32_t(kTitleBody.size())),
                              frame23("TPE1", latin1Text("Artist"))});
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 8), str("audio")})));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_album(tag.tag, "Album"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes file = readBytes(path());
    // TIT2 must still be the first frame, at offset 10 just after the tag header. Byte 19 is its
    // second flag byte (10 + 4 id + 4 size + 1).
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 14), str("TIT2"));
    EXPECT_EQ(file[19], 0x80) << "still compressed";
    // The audio after the tag must survive the rewrite unchanged at the end of the file.
    EXPECT_EQ(Bytes(file.end() - 5, file.end()), str("audio"));
    ASSERT_EQ(tag.open(path()), 0u);
    char* text = nullptr;
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), std::string(300, 'T'));
    ASSERT_EQ(id3_get_album(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), "Album");
}

// Without a compressor the write is refused before the tag is erased.
TEST_F(CompressionTest, MissingCompressorLeavesTheFileUntouched) {
    const Bytes frames = cat({frame23("TPE1", latin1Text("Artist")),
                              compressedV23(uint32_t(kTitleBody.size()))});
    const Bytes original = cat({makeTag(3, frames, 8), str("audio")});
    ASSERT_TRUE(writeBytes(path(), original));
    tag.config.compress = nullptr;
    ASSERT_EQ(tag.open(path()), 0u);
    // The missing compressor is set before opening, and the read itself succeeds because
    // decompression is still configured.
    ASSERT_EQ(id3_set_album(tag.tag, std::string(2000, 'A').c_str()), 0u);  // would need growth
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_NO_COMPRESS);
    tag.close();
    // Equal hashes show that not a byte of the file was changed.
    EXPECT_EQ(sha256(readBytes(path())), sha256(original));
}

// With the encrypted flag set, the frame is neither decrypted nor decompressed: its data is only
// the five bytes after the method byte and the data length.
TEST_F(CompressionTest, EncryptedCompressedFramesAreKeptAsStored) {
    const Bytes opaque = {0x13, 0x37, 0x00, 0xFF, 0x42};
    const Bytes frame = cat({
        str("PRIV"),              // id
        syncsafe(1 + 4 + 5),      // size: method, data length, data
        {0x00, 0x0D},             // flags: compressed, encrypted, data length
        {0x02},                   // encryption method
        syncsafe(77),             // data length before compression
        opaque,                   // encrypted bytes
    });
    ASSERT_TRUE(writeBytes(path(), makeTag(4, frame, 4)));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(tag.tag->frame_count, 1u);
    const id3_frame* f = tag.tag->first->frame;
    EXPECT_EQ(Bytes(f->data, f->data + f->data_length), opaque);
    ASSERT_EQ(id3_set_title(tag.tag, "x"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    const Bytes file = readBytes(path());
    // The 20-byte frame (10 header, 1 method, 4 length, 5 data) must be written back byte for
    // byte, still first after the tag header.
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 30), Bytes(frame.begin(), frame.end()));
}

}  // namespace
