// Writing tags: in place, into untagged files, growing over audio of many
// sizes with the audio unchanged, the file-mode operations, and refusals
// made before the file is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

// Fills a buffer with a linear congruential sequence and keeps the top byte of each state, so the
// same size and seed always give the same "audio". Tests hash it before and after a write to prove
// no byte moved or changed. Different seeds keep parameterised cases apart.
Bytes audioOf(size_t size, uint32_t seed) {
    Bytes audio(size);
    uint32_t state = seed;
    for (auto& b : audio) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return audio;
}

// Fixture for writes on one temporary file; tag holds the tag and file under test, and close() on
// it comes before the file is read back.
class WriteTest : public ::testing::Test {
protected:
    std::string path(const char* name = "w.mp3") const { return home.file(name); }
    // Returns the getter's error code in angle brackets in place of text. One comparison then
    // checks both the outcome and the value, and a missing frame compares equal to "<" +
    // ID3_ERR_NOT_FOUND + ">" as the attach test expects.
    std::string text(epal_error_t (*get)(id3_tag*, char**), id3_tag* t) {
        char* value = nullptr;
        const epal_error_t error = get(t, &value);
        return error ? "<" + std::to_string(error) + ">" : take(value);
    }
    kvtest::TempHome home;
    OpenTag tag;
};

// The area has 100 bytes of padding, so the shorter new title fits without growing. File size and
// recorded tag size must both stay as they were.
TEST_F(WriteTest, FramesThatFitAreWrittenInPlaceAndTheRestZeroed) {
    const Bytes frames = cat({
        frame23("TIT2", latin1Text(std::string(200, 'x'))),  // long title
        frame23("TPE1", latin1Text("Artist")),               // artist
    });
    const Bytes audio = audioOf(5000, 1);
    const Bytes original = cat({makeTag(3, frames, 100), audio});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "Short"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes file = readBytes(path());
    EXPECT_EQ(file.size(), original.size());
    EXPECT_EQ(tagSizeOf(file), tagSizeOf(original));
    // Kept frames are written first and the replaced frame is appended after them. The written
    // title carries one more zero byte than the fixture text, the terminator the writer adds.
    const Bytes expectedFrames = cat({
        frame23("TPE1", latin1Text("Artist")),                // kept, now first
        frame23("TIT2", cat({latin1Text("Short"), {0x00}})),  // replaced, moved to the end
    });
    // Offset 10 skips the tag header; the frames start right after it.
    EXPECT_TRUE(std::equal(expectedFrames.begin(), expectedFrames.end(), file.begin() + 10));
    const auto areaEnd = file.begin() + 10 + tagSizeOf(file);
    // Everything from the end of the rewritten frames to the end of the area, including the space
    // the old 200-character title used, must be zero.
    EXPECT_TRUE(std::all_of(file.begin() + 10 + expectedFrames.size(), areaEnd,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sha256(Bytes(areaEnd, file.end())), sha256(audio));
}

// The file starts as pure audio, so the area needed is 0 bytes and the whole frame is shortfall.
TEST_F(WriteTest, UntaggedFileGetsANewAreaGrownByTheShortfallAndPadding) {
    const Bytes audio = audioOf(3000, 2);
    ASSERT_TRUE(writeBytes(path(), audio));
    id3_tag* fresh = nullptr;
    ASSERT_EQ(id3_tag_new(&tag.config, &fresh), 0u);
    // Stored in the fixture so its close() releases the tag and file even when an assertion
    // returns early.
    tag.tag = fresh;
    tag.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
    // 10 header + 1 encoding byte + 1488 characters + 1 terminator = 1500.
    ASSERT_EQ(id3_set_title(tag.tag, std::string(1488, 'a').c_str()), 0u);
    ASSERT_EQ(id3_tag_attach(tag.tag, tag.file), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes file = readBytes(path());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), cat({str("ID3"), {3, 0, 0}}));
    // 1500 bytes of frame plus 1024 bytes of padding: 2524.
    EXPECT_EQ(tagSizeOf(file), 2524u);
    // Offset 1510 is the header (10) plus the frame (1500); from there to 2534 (10 + 2524) is
    // padding.
    EXPECT_TRUE(std::all_of(file.begin() + 1510, file.begin() + 2534,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(file.size(), 2534 + audio.size());
    EXPECT_EQ(sha256(Bytes(file.begin() + 2534, file.end())), sha256(audio));
}

// A new tag with no frames has nothing to write. The call reports ID3_ERR_NOT_FOUND, and the
// audio-only file must match byte for byte.
TEST_F(WriteTest, EmptyNewTagWritesNothingAndAnswersItemNotFound) {
    const Bytes audio = audioOf(100, 3);
    ASSERT_TRUE(writeBytes(path(), audio));
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    tag.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
    ASSERT_EQ(id3_tag_attach(tag.tag, tag.file), 0u);
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_NOT_FOUND);
    tag.close();
    EXPECT_EQ(readBytes(path()), audio);
}

// No file is attached, so the write has no target and is refused with ID3_ERR_INVALID_ARG.
TEST_F(WriteTest, NewTagWithoutFileIsRefused) {
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "x"), 0u);
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_INVALID_ARG);
}

// The parameter is the audio size behind the tag.
class GrowTest : public WriteTest, public ::testing::WithParamInterface<size_t> {};

// Growing moves the audio through the block buffer from the end; sizes
// around the block size catch off-by-one moves.
TEST_P(GrowTest, AudioBytesSurviveGrowth) {
    // Seeding with the size gives each case different audio bytes.
    const Bytes audio = audioOf(GetParam(), uint32_t(GetParam()));
    const Bytes frames = frame23("TPE1", latin1Text("Artist"));
    // Padding 0 makes the area exactly the TPE1 frame: 10 header + 1 encoding byte + 6 characters
    // = 17 bytes.
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 0), audio})));
    ASSERT_EQ(tag.open(path()), 0u);
    const std::string title(5000, 't');
    ASSERT_EQ(id3_set_title(tag.tag, title.c_str()), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes file = readBytes(path());
    const uint32_t size = tagSizeOf(file);
    // Needed 17 + 5012 bytes in an area of 17: grown by 1024 + the shortfall.
    EXPECT_EQ(size, 17u + 1024u + (17u + 5012u - 17u));
    // The file must be exactly header, grown area and audio, with nothing lost or duplicated at
    // the seam.
    ASSERT_EQ(file.size(), 10 + size + audio.size());
    EXPECT_EQ(sha256(file.data() + 10 + size, audio.size()), sha256(audio));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(text(id3_get_title, tag.tag), title);
    EXPECT_EQ(text(id3_get_lead_artist, tag.tag), "Artist");
}

// 0 and 1 test empty and single-byte moves. 5 MiB + 3 leaves a remainder of 3 bytes after any
// power-of-two block up to 1 MiB, so a partial last block is moved too.
INSTANTIATE_TEST_SUITE_P(AudioSizes, GrowTest,
                         ::testing::Values(0, 1, 4095, 4096, 4097, 5 * 1024 * 1024 + 3));

// With a 7-byte block, 10007 bytes of audio take 1429 full moves and a final move of 4 bytes.
TEST_F(WriteTest, SmallBlockSizeMovesTheSameBytes) {
    const Bytes audio = audioOf(10007, 9);
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frame23("TPE1", latin1Text("A")), 0), audio})));
    // Set before open, so the opened tag uses this configuration.
    tag.config.block_size = 7;
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, std::string(3000, 'q').c_str()), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    const Bytes file = readBytes(path());
    EXPECT_EQ(sha256(file.data() + 10 + tagSizeOf(file), audio.size()), sha256(audio));
}

// Header flag 0x10 announces a v2.4 footer. The file holds one: "3DI", version, flags and the
// syncsafe frame size.
TEST_F(WriteTest, V24FooterFollowsTheGrownArea) {
    const Bytes frames = frame24("TPE1", latin1Text("Artist"));
    const Bytes audio = audioOf(777, 5);
    const Bytes original = cat({
        makeTag(4, frames, 0, 0x10),                                    // header announcing a footer
        cat({str("3DI"), {4, 0, 0x10}, syncsafe(uint32_t(frames.size()))}),  // footer
        audio,                                                          // audio
    });
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, std::string(500, 'f').c_str()), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    const Bytes file = readBytes(path());
    const uint32_t size = tagSizeOf(file);
    const Bytes footer(file.begin() + 10 + size, file.begin() + 20 + size);
    // After growing, the footer follows the new area and records the new area size, not the old
    // one.
    EXPECT_EQ(footer, cat({str("3DI"), {4, 0, 0x10}, syncsafe(size)}));
    // Audio starts 20 bytes past the area: 10 for the header and 10 for the footer.
    EXPECT_EQ(sha256(Bytes(file.begin() + 20 + size, file.end())), sha256(audio));
}

// A header may announce a footer that the file does not hold; the bytes
// after the area are then audio, and growing must not write over them.
TEST_F(WriteTest, AnnouncedFooterThatIsMissingIsNotWrittenOverTheAudio) {
    const Bytes frames = frame24("TPE1", latin1Text("Artist"));
    const Bytes audio = audioOf(3000, 12);
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(4, frames, 64, 0x10), audio})));
    // Each pass reopens the file the previous pass wrote. A 2-character title fits in the 64 bytes
    // of padding; 500 characters forces growth.
    for (size_t titleLength : {2u, 500u}) {  // in place, then grown
        ASSERT_EQ(tag.open(path()), 0u);
        ASSERT_EQ(id3_set_title(tag.tag, std::string(titleLength, 'f').c_str()), 0u);
        ASSERT_EQ(id3_tag_write(tag.tag), 0u);
        tag.close();
        const Bytes file = readBytes(path());
        const uint32_t size = tagSizeOf(file);
        // No footer bytes may appear: the file grows only by the area, so the audio is neither
        // shifted by 10 nor overwritten.
        ASSERT_EQ(file.size(), 10 + size + audio.size()) << titleLength;
        EXPECT_EQ(sha256(file.data() + 10 + size, audio.size()), sha256(audio)) << titleLength;
    }
}

// Tag sizes are 28-bit syncsafe numbers: growth beyond them is refused
// before the file changes.
TEST_F(WriteTest, GrowthBeyondTheLargestTagSizeIsRefusedBeforeWriting) {
    // The area is the 12-byte TPE1 frame plus 4 bytes of padding.
    const Bytes original = cat({makeTag(3, frame23("TPE1", latin1Text("A")), 4), audioOf(64, 13)});
    ASSERT_TRUE(writeBytes(path(), original));
    // With padding at the largest tag size, any growth would push the recorded size past the
    // 28-bit limit.
    tag.config.padding = ID3_MAX_TAG_SIZE;
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "does not fit in 4 bytes"), 0u);
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_INVALID_ARG);
    tag.close();
    // The refusal comes before any write, so the file is unchanged.
    EXPECT_EQ(readBytes(path()), original);

    // A configuration without a block to move bytes through, likewise.
    tag.config.padding = 1024;
    // Block size 0 leaves no buffer to move audio through.
    tag.config.block_size = 0;
    ASSERT_EQ(tag.open(path()), 0u);
    // Removing TPE1 frees 12 bytes, so the title fits in place and no growth is needed. The
    // refusal is therefore caused by the block size alone.
    ASSERT_EQ(id3_remove_frame(tag.tag, ID3_KIND_TPE1), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "x"), 0u);  // fits in place
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_INVALID_ARG);
    tag.close();
    EXPECT_EQ(readBytes(path()), original);
}

// An ID3v2.3 extended header is put back as it was read, whatever its
// length; one longer than the header writer can hold is not a tag.
TEST_F(WriteTest, LongV23ExtendedHeaderIsWrittenBackAsRead) {
    // 4 size bytes + 2 flag bytes + 4 padding-size bytes, then 594 more, make 604 bytes: the
    // declared 600 plus the size field itself.
    Bytes extended = cat({
        be32(600),   // extended header size, not counting these 4 bytes
        {0x00, 0x00},  // extended flags
        be32(0),     // padding size
    });
    // Values run from 1 to 251, so none is zero (which could pass for padding) or 0xFF.
    for (size_t i = 0; i < 594; ++i) extended.push_back(uint8_t(i % 251 + 1));
    const Bytes frames = frame23("TPE1", latin1Text("Artist"));
    const Bytes audio = audioOf(2000, 15);
    // Flag 0x40 marks the extended header. The declared size covers it, the frames and 40 bytes of
    // padding.
    const auto fileWith = [&](const Bytes& ext) {
        return cat({tagHeader(3, 0x40, uint32_t(ext.size() + frames.size() + 40)), ext, frames,
                    zeros(40), audio});
    };
    ASSERT_TRUE(writeBytes(path(), fileWith(extended)));
    // Each pass reopens the file the previous pass wrote. Three characters fit in the 40 bytes of
    // padding; 300 do not, so the second pass also grows the area.
    for (size_t titleLength : {3u, 300u}) {  // in place, then grown
        ASSERT_EQ(tag.open(path()), 0u);
        ASSERT_EQ(id3_set_title(tag.tag, std::string(titleLength, 'e').c_str()), 0u);
        ASSERT_EQ(id3_tag_write(tag.tag), 0u);
        tag.close();
        const Bytes file = readBytes(path());
        // The size and flag bytes are written back as read.
        EXPECT_TRUE(std::equal(extended.begin(), extended.begin() + 6, file.begin() + 10));
        // Bytes 6 to 9 of the extended header, the padding size, are not compared because they may
        // change with the padding. Everything after them must match, starting at file offset 20
        // (10 header + 10).
        EXPECT_TRUE(std::equal(extended.begin() + 10, extended.end(), file.begin() + 20))
            << "the bytes after the padding size are kept";
        ASSERT_EQ(tag.open(path()), 0u);
        EXPECT_EQ(text(id3_get_lead_artist, tag.tag), "Artist");
        EXPECT_EQ(text(id3_get_title, tag.tag), std::string(titleLength, 'e'));
        tag.close();
        // The audio is compared at the file end, since the area size differs between the two
        // passes.
        EXPECT_EQ(sha256(file.data() + file.size() - audio.size(), audio.size()), sha256(audio));
    }

    // Declares 2000 bytes and holds them all, filled with 0x5A. The refusal comes from the length
    // alone, not from a size that overruns the data.
    Bytes tooLong = cat({be32(2000), {0x00, 0x00}, be32(0)});
    tooLong.resize(2004, 0x5A);
    ASSERT_TRUE(writeBytes(path(), fileWith(tooLong)));
    EXPECT_EQ(tag.open(path()), ID3_ERR_BAD_TAG);
}

// A tag area that the file does not hold to its end is refused before the
// file changes, in both load modes and when the tag is erased.
TEST_F(WriteTest, TagAreaBeyondTheEndOfTheFileIsRefusedBeforeWriting) {
    // The header declares 4000 bytes, but only the 17-byte frame and 100 zero bytes follow.
    const Bytes original = cat({tagHeader(3, 0, 4000), frame23("TPE1", latin1Text("Artist")),
                                zeros(100)});
    for (uint32_t mode : {ID3_LOAD_IN_MEMORY, ID3_LOAD_IN_FILE}) {
        ASSERT_TRUE(writeBytes(path(), original));
        tag.config.load_mode = mode;
        ASSERT_EQ(tag.open(path()), 0u);
        const epal_error_t set = id3_set_title(tag.tag, "t");
        // In memory mode the set only changes memory, so the refusal comes at the write. In file
        // mode the set writes at once and is refused itself.
        EXPECT_EQ(mode == ID3_LOAD_IN_MEMORY ? id3_tag_write(tag.tag) : set, ID3_ERR_IO) << mode;
        if (mode == ID3_LOAD_IN_FILE) {
            // Clearing also writes over the whole declared area, so it is refused on the same
            // grounds.
            EXPECT_EQ(id3_tag_clear(tag.tag), ID3_ERR_IO);
        }
        tag.close();
        EXPECT_EQ(readBytes(path()), original) << mode;
    }
}

// The 3000-character title cannot fit the 16-byte area, so both writes below would need growth.
// Each refusal must come before the audio is moved.
TEST_F(WriteTest, RefusedFramesLeaveTheFileUntouched) {
    const Bytes original = cat({makeTag(3, frame23("TPE1", latin1Text("Artist")), 4),
                                audioOf(64, 6)});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, std::string(3000, 'q').c_str()), 0u);
    // Changes the first frame of the list; the shown writer checks frame flags against the tag
    // version.
    tag.tag->first->frame->status_flags = 0x01;  // not allowed in v2.3
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_BAD_FLAGS);
    tag.tag->first->frame->status_flags = 0;
    // Changing one id character to lower case makes the id invalid, and the write is refused with
    // ID3_ERR_BAD_FRAME.
    tag.tag->first->frame->id[2] = 'x';
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_BAD_FRAME);
    tag.close();
    EXPECT_EQ(readBytes(path()), original);
}

// ID3v2.2 frame sizes have 24 bits; a larger frame is refused before writing.
TEST_F(WriteTest, OversizedV22FrameIsRefusedBeforeTouchingTheFile) {
    const Bytes original = cat({makeTag(2, frame22("TP1", latin1Text("A")), 4), audioOf(64, 7)});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    // 0x1000000 characters is one more than the 24-bit largest size, 0xFFFFFF, even before the
    // encoding byte is counted.
    ASSERT_EQ(id3_set_title(tag.tag, std::string(0x1000000, 'z').c_str()), 0u);
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_INVALID_ARG);
    tag.close();
    EXPECT_EQ(readBytes(path()), original);
}

// The file holds a v2.4 tag and the new tag is v2.3, so attaching and writing would mix versions
// in one area. It is refused with ID3_ERR_CANNOT_CONVERT.
TEST_F(WriteTest, TagOfAnotherVersionIsNotWrittenIntoAFileTag) {
    const Bytes original = makeTag(4, frame24("TPE1", latin1Text("A")), 64);
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);  // version 2.3
    ASSERT_EQ(id3_set_title(tag.tag, "t"), 0u);
    tag.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
    ASSERT_EQ(id3_tag_attach(tag.tag, tag.file), 0u);
    EXPECT_EQ(id3_tag_write(tag.tag), ID3_ERR_CANNOT_CONVERT);
    tag.close();
    EXPECT_EQ(readBytes(path()), original);
}

// ---- load mode 0: frames are read from and changed in the file ----

class FileModeTest : public WriteTest {
protected:
    // Runs before each test body, so every open in these tests uses file mode.
    void SetUp() override { tag.config.load_mode = ID3_LOAD_IN_FILE; }
};

// The owner that the unique-file-id setter and getter use. A UFID frame with another owner must
// survive replacement.
const char kOwner[] = ID3_UFID_OWNER;

TEST_F(FileModeTest, FindsReplacesAndRemovesFramesInTheFile) {
    const Bytes frames = cat({
        frame23("TIT2", latin1Text("First")),                         // title
        frame23("TPE1", latin1Text("Artist")),                        // artist
        frame23("TIT2", latin1Text("Second")),                        // second title
        frame23("UFID", cat({str("other"), {0}, str("keep")})),        // other owner
        frame23("UFID", cat({str(kOwner), {0}, str("old")})),          // our owner
    });
    const Bytes audio = audioOf(3000, 8);
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 40), audio})));
    ASSERT_EQ(tag.open(path()), 0u);
    // In file mode the frames stay in the file instead of being loaded into memory.
    EXPECT_EQ(tag.tag->in_memory, 0);
    EXPECT_EQ(text(id3_get_title, tag.tag), "First");

    // Both TIT2 frames are removed, and the new one is visible to the getter straight away.
    ASSERT_EQ(id3_set_title(tag.tag, "New"), 0u);  // both TIT2 go; written at once
    EXPECT_EQ(text(id3_get_title, tag.tag), "New");
    // The identifier ends in a zero byte and is 4 bytes long; the zero must come back too.
    const unsigned char id[] = {'n', 'e', 'w', 0};
    ASSERT_EQ(id3_set_unique_file_id(tag.tag, id, sizeof id), 0u);
    ASSERT_EQ(id3_remove_frame(tag.tag, ID3_KIND_TPE1), 0u);
    // A second removal finds nothing left.
    EXPECT_EQ(id3_remove_frame(tag.tag, ID3_KIND_TPE1), ID3_ERR_NOT_FOUND);
    tag.close();

    const Bytes file = readBytes(path());
    EXPECT_EQ(sha256(file.data() + 10 + tagSizeOf(file), audio.size()), sha256(audio));
    OpenTag reader;
    ASSERT_EQ(reader.open(path()), 0u);
    std::vector<std::string> ids;
    for (const id3_node* n = reader.tag->first; n; n = n->next) ids.push_back(n->frame->id);
    // The other owner's UFID keeps its place. The new TIT2 and the new UFID follow in the order
    // they were set.
    EXPECT_EQ(ids, (std::vector<std::string>{"UFID", "TIT2", "UFID"}));
    unsigned char* value = nullptr;
    size_t count = 0;
    ASSERT_EQ(id3_get_unique_file_id(reader.tag, &value, &count), 0u);
    EXPECT_EQ(Bytes(value, value + count), Bytes(id, id + sizeof id));
    // The getter hands back memory allocated by epal, released here with epal_free.
    epal_free(value);
}

// The area has 20 bytes of padding and 50 bytes of audio follow. Clearing must leave every length
// unchanged.
TEST_F(FileModeTest, ClearErasesTheAreaAndKeepsTheHeader) {
    const Bytes frames = frame23("TIT2", latin1Text("Gone"));
    const Bytes original = cat({makeTag(3, frames, 20), audioOf(50, 9)});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_tag_clear(tag.tag), 0u);
    tag.close();
    const Bytes file = readBytes(path());
    ASSERT_EQ(file.size(), original.size());
    // The 10 header bytes, including the recorded size, match the original.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 10, file.begin()));
    EXPECT_TRUE(std::all_of(file.begin() + 10, file.begin() + 10 + tagSizeOf(file),
                            [](uint8_t b) { return b == 0; }));
    // Everything past the area, the audio, matches the original byte for byte.
    EXPECT_TRUE(std::equal(original.begin() + 10 + tagSizeOf(file), original.end(),
                           file.begin() + 10 + tagSizeOf(file)));
}

// The source tag has 8 bytes of padding and no audio.
TEST_F(FileModeTest, AttachCopiesTheStoredTagIntoAnotherFile) {
    const Bytes sourceTag = makeTag(3, cat({frame23("TIT2", latin1Text("Copied")),
                                            frame23("TPE1", latin1Text("Artist"))}), 8);
    ASSERT_TRUE(writeBytes(path("source.mp3"), sourceTag));
    struct Case {
        const char* name;
        Bytes target;
        uint32_t expectedSize;
    };
    const Bytes audio = audioOf(4500, 10);
    // A target area of 312 bytes (the 12-byte TALB frame plus 300 of padding) is big enough and
    // keeps its size. A smaller area or no tag takes the source's own area size.
    const Case cases[] = {
        {"larger_area", cat({makeTag(3, frame23("TALB", latin1Text("x")), 300), audio}), 312},
        {"smaller_area", cat({makeTag(3, {}, 4), audio}), tagSizeOf(sourceTag)},
        {"untagged", audio, tagSizeOf(sourceTag)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(path("target.mp3"), c.target));
        ASSERT_EQ(tag.open(path("source.mp3")), 0u);
        const int target = epal_file_open(EPAL_OPEN_READ_WRITE, path("target.mp3").c_str());
        ASSERT_EQ(id3_tag_attach(tag.tag, target), 0u) << c.name;
        tag.close();
        // The target handle was opened here, not by the fixture, so it is closed here.
        epal_file_close(target);

        const Bytes file = readBytes(path("target.mp3"));
        EXPECT_EQ(tagSizeOf(file), c.expectedSize) << c.name;
        EXPECT_EQ(sha256(file.data() + 10 + tagSizeOf(file), file.size() - 10 - tagSizeOf(file)),
                  sha256(audio))
            << c.name;
        OpenTag reader;
        ASSERT_EQ(reader.open(path("target.mp3")), 0u);
        EXPECT_EQ(text(id3_get_title, reader.tag), "Copied") << c.name;
        // The target's own TALB frame is gone: the whole area is replaced, not merged.
        EXPECT_EQ(text(id3_get_album, reader.tag), "<" + std::to_string(ID3_ERR_NOT_FOUND) + ">");
    }
}

// A source tag that declares more than its file holds is refused before
// the target changes.
TEST_F(FileModeTest, AttachRefusesASourceTagCutShort) {
    // The header declares 5000 bytes but only one short frame follows. Copying that area would
    // read past the end of the source.
    const Bytes source = cat({tagHeader(3, 0, 5000), frame23("TIT2", latin1Text("cut"))});
    ASSERT_TRUE(writeBytes(path("source.mp3"), source));
    const Bytes target = audioOf(900, 14);
    ASSERT_TRUE(writeBytes(path("target.mp3"), target));
    ASSERT_EQ(tag.open(path("source.mp3")), 0u);
    const int file = epal_file_open(EPAL_OPEN_READ_WRITE, path("target.mp3").c_str());
    EXPECT_EQ(id3_tag_attach(tag.tag, file), ID3_ERR_IO);
    epal_file_close(file);
    EXPECT_EQ(readBytes(path("target.mp3")), target);
}

// The tag is built in memory first; attaching in file mode writes it at once.
TEST_F(FileModeTest, NewTagAttachedInFileModeIsWrittenAtOnce) {
    const Bytes audio = audioOf(700, 11);
    ASSERT_TRUE(writeBytes(path(), audio));
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    ASSERT_EQ(id3_set_album(tag.tag, "Album"), 0u);
    tag.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
    ASSERT_EQ(id3_tag_attach(tag.tag, tag.file), 0u);
    // After attach the tag switches to reading from the file.
    EXPECT_EQ(tag.tag->in_memory, 0);
    EXPECT_EQ(text(id3_get_album, tag.tag), "Album");  // now read from the file
    tag.close();
    const Bytes file = readBytes(path());
    EXPECT_EQ(tagSizeOf(file), 1024u);
    // The area here is 1024 bytes, so the audio starts at 1034.
    EXPECT_EQ(sha256(Bytes(file.begin() + 1034, file.end())), sha256(audio));
}

}  // namespace

