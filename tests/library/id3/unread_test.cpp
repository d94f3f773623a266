// Tags that cannot be read whole: what the library does not understand is
// kept, reported, and written back unchanged, never silently dropped. Also
// the whole-tag unsynchronisation of ID3v2.3 and ID3v2.4 extended-header
// flags without an extended header, as other writers make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/library/id3/real_world_tags.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

std::string textOf(epal_error_t (*get)(id3_tag*, char**), id3_tag* tag) {
    char* value = nullptr;
    const epal_error_t error = get(tag, &value);
    return error ? "<" + std::to_string(error) + ">" : take(value);
}

struct Unread {
    uint32_t rawFrames = 0;
    uint32_t bytes = 0;
};

Unread unreadOf(const id3_tag* tag) {
    Unread unread;
    EXPECT_EQ(id3_tag_get_unread(tag, &unread.rawFrames, &unread.bytes), 0u);
    return unread;
}

struct UnreadCase {
    const char* name;
    Bytes file;
    Bytes kept;                    // must be in the file after every write
    std::vector<std::string> ids;  // frames in the list after the read
    uint32_t rawFrames;
    bool unreadBytes;
};

const Bytes kAudio = someAudio();

std::vector<UnreadCase> unreadCases() {
    std::vector<UnreadCase> cases;
    const Bytes oneByteWithLength = cat({
        str("PRIV"),   // id
        syncsafe(1),   // size
        {0x00, 0x01},  // flags: a data length indicator of 4 bytes
        {0x42},        // data
    });
    cases.push_back({"one_byte_frame_with_data_length",
                     cat({makeTag(4,
                                  cat({frame24("TIT2", latin1Text("Title")),
                                       frame24("TPE1", latin1Text("Artist")), oneByteWithLength,
                                       frame24("TALB", latin1Text("Album"))}),
                                  16),
                          kAudio}),
                     oneByteWithLength,
                     {"TIT2", "TPE1", "PRIV", "TALB"},
                     1,
                     false});

    const Bytes compressedWithoutLength = cat({
        str("TCOM"),                                 // id
        syncsafe(7),                                 // size
        {0x00, 0x08},                                // flags: compressed, no data length
        {0x78, 0x9C, 0x01, 0x02, 0x03, 0x04, 0x05},  // data
    });
    cases.push_back(
        {"compressed_frame_without_data_length",
         cat({makeTag(4,
                      cat({frame24("TIT2", latin1Text("Title")), compressedWithoutLength,
                           frame24("TPE1", latin1Text("Artist"))}),
                      16),
              kAudio}),
         compressedWithoutLength,
         {"TIT2", "TCOM", "TPE1"},
         1,
         false});

    const Bytes v23TooShort = cat({
        str("TCOM"),   // id
        be32(2),       // size: two bytes
        {0x00, 0x80},  // flags: compressed, a 4-byte size should follow
        {0x00, 0x41},  // data
    });
    cases.push_back({"v23_compressed_frame_too_short",
                     cat({makeTag(3,
                                  cat({frame23("TIT2", latin1Text("Title")), v23TooShort,
                                       frame23("TPE1", latin1Text("Artist"))}),
                                  16),
                          kAudio}),
                     v23TooShort,
                     {"TIT2", "TCOM", "TPE1"},
                     1,
                     false});

    const Bytes invalidAndAfter = cat({
        frame23("TaLB", latin1Text("Album")),  // lower-case letter in the id
        frame23("TCON", latin1Text("Genre")),  // never reached
    });
    cases.push_back({"invalid_id",
                     cat({makeTag(3,
                                  cat({frame23("TIT2", latin1Text("Title")),
                                       frame23("TPE1", latin1Text("Artist")), invalidAndAfter}),
                                  16),
                          kAudio}),
                     invalidAndAfter,
                     {"TIT2", "TPE1"},
                     0,
                     true});

    const Bytes overrunning = cat({
        str("TALB"),          // id
        be32(5000),           // size: past the end of the area
        {0x00, 0x00},         // flags
        latin1Text("Album"),  // data
        frame23("TCON", latin1Text("Genre")),
    });
    cases.push_back(
        {"size_past_the_area",
         cat({makeTag(3, cat({frame23("TIT2", latin1Text("Title")), overrunning}), 16), kAudio}),
         overrunning,
         {"TIT2"},
         0,
         true});

    const Bytes afterPadding = cat({
        zeros(12),                              // padding, it seems
        frame23("TPE1", latin1Text("Artist")),  // but a frame follows
    });
    cases.push_back(
        {"frame_after_padding",
         cat({makeTag(3, cat({frame23("TIT2", latin1Text("Title")), afterPadding}), 8), kAudio}),
         afterPadding,
         {"TIT2"},
         0,
         true});

    // Fewer bytes than a frame id are left at the end of the tag area.
    cases.push_back({"id_cut_short_at_the_end",
                     cat({tagHeader(3, 0, 2), str("TI"), kAudio}),
                     str("TI"),
                     {},
                     0,
                     true});

    // The file ends inside the tag area, in the middle of a frame.
    const Bytes cut = cat({frame23("TALB", latin1Text("Album")), str("TPE1"), be32(100), {0, 0}});
    cases.push_back({"file_ends_inside_the_tag",
                     cat({tagHeader(3, 0, 4000), frame23("TIT2", latin1Text("Title")), cut}),
                     cut,
                     {"TIT2", "TALB"},
                     0,
                     true});
    return cases;
}

class UnreadTest : public ::testing::TestWithParam<UnreadCase> {
protected:
    std::string path() const { return home.file("u.mp3"); }
    kvtest::TempHome home;
    OpenTag tag;
};

TEST_P(UnreadTest, IsReportedKeptAndWrittenBackUnchanged) {
    const UnreadCase& c = GetParam();
    ASSERT_TRUE(writeBytes(path(), c.file));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(frameIds(tag.tag), c.ids);
    const Unread unread = unreadOf(tag.tag);
    EXPECT_EQ(unread.rawFrames, c.rawFrames);
    EXPECT_EQ(unread.bytes > 0, c.unreadBytes);
    EXPECT_TRUE(unread.rawFrames || unread.bytes) << "never a whole read";

    ASSERT_EQ(id3_set_title(tag.tag, "New title"), 0u);
    const epal_error_t written = id3_tag_write(tag.tag);
    tag.close();
    const Bytes after = readBytes(path());
    if (std::string(c.name) == "file_ends_inside_the_tag") {
        // What lies past the end of the file cannot be kept: refused.
        EXPECT_EQ(written, ID3_ERR_IO);
        EXPECT_EQ(after, c.file);
        return;
    }
    ASSERT_EQ(written, 0u);
    EXPECT_TRUE(contains(after, c.kept)) << "the unread bytes are in the file as they were";
    EXPECT_TRUE(std::equal(kAudio.rbegin(), kAudio.rend(), after.rbegin()));

    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(textOf(id3_get_title, tag.tag), "New title");
    for (const std::string& id : c.ids) {
        if (id == "TIT2") continue;
        EXPECT_NE(std::find(frameIds(tag.tag).begin(), frameIds(tag.tag).end(), id),
                  frameIds(tag.tag).end())
            << id;
    }
    const Unread again = unreadOf(tag.tag);
    EXPECT_EQ(again.rawFrames, unread.rawFrames);
    EXPECT_EQ(again.bytes > 0, c.unreadBytes);

    // A second write of the same value changes nothing.
    ASSERT_EQ(id3_set_title(tag.tag, "New title"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    EXPECT_EQ(readBytes(path()), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadTest, ::testing::ValuesIn(unreadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class TagShapeTest : public ::testing::Test {
protected:
    std::string path() const { return home.file("s.mp3"); }
    kvtest::TempHome home;
    OpenTag tag;
};

// In file mode new frames go after those in the file; after a frame that
// cannot be read that would overwrite what follows, so it is refused.
TEST_F(TagShapeTest, FileModeRefusesToWriteAfterWhatItCannotRead) {
    for (const UnreadCase& c : unreadCases()) {
        if (!c.unreadBytes || std::string(c.name) == "file_ends_inside_the_tag") continue;
        ASSERT_TRUE(writeBytes(path(), c.file));
        tag.config.load_mode = ID3_LOAD_IN_FILE;
        ASSERT_EQ(tag.open(path()), 0u);
        EXPECT_NE(id3_set_title(tag.tag, "New title"), 0u) << c.name;
        tag.close();
        EXPECT_EQ(readBytes(path()), c.file) << c.name;
    }
}

TEST_F(TagShapeTest, ReadsOfCommonTagsAreWhole) {
    tag.config.decompress = zUncompress;
    for (const RealTag& real : realWorldTags()) {
        ASSERT_TRUE(writeBytes(path(), real.file));
        ASSERT_EQ(tag.open(path()), 0u) << real.name;
        const Unread unread = unreadOf(tag.tag);
        EXPECT_EQ(unread.rawFrames + unread.bytes == 0, real.kept.empty()) << real.name;
        EXPECT_EQ(textOf(id3_get_lead_artist, tag.tag).empty(), false) << real.name;
    }
}

// A frame that ran past the end of the area still does after the tag grew:
// the unread bytes end the area, with the new padding before them.
TEST_F(TagShapeTest, UnreadBytesStillEndTheAreaAfterItGrows) {
    const Bytes overrunning = cat({
        str("TCOM"),                  // id
        be32(82),                     // size: past the end of the area
        {0x00, 0x00},                 // flags
        str("RelYear and the rest"),  // data that would not read as text
    });
    const Bytes original =
        cat({makeTag(3, cat({frame23("TIT2", latin1Text("T")), overrunning})), kAudio});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, std::string(3000, 't').c_str()), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes after = readBytes(path());
    const uint32_t areaEnd = 10 + tagSizeOf(after);
    ASSERT_GT(areaEnd, original.size());
    EXPECT_TRUE(std::equal(overrunning.begin(), overrunning.end(),
                           after.begin() + (areaEnd - overrunning.size())));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(frameIds(tag.tag), std::vector<std::string>{"TIT2"});
    char* text = nullptr;
    EXPECT_EQ(id3_get_composer(tag.tag, &text), ID3_ERR_NOT_FOUND);
    EXPECT_GT(unreadOf(tag.tag).bytes, 0u);
}

// Writers of ID3v2.3 unsynchronise the finished tag: the title keeps its
// last character and the frames after it are all there.
TEST_F(TagShapeTest, WholeTagUnsynchronisationIsRemovedBeforeTheFrames) {
    const Bytes plain = cat({typicalV23Frames(utf16le("End \xFF")), zeros(32)});
    const Bytes stored = unsyncLikeOthers(plain);
    ASSERT_NE(stored, plain);
    ASSERT_TRUE(
        writeBytes(path(), cat({tagHeader(3, 0x80, uint32_t(stored.size())), stored, kAudio})));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(textOf(id3_get_title, tag.tag), "End \xC3\xBF");
    EXPECT_EQ(frameIds(tag.tag),
              (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM",
                                        "TXXX", "UFID", "APIC", "PRIV"}));
    EXPECT_EQ(textOf(id3_get_album, tag.tag), "The K&D Sessions");
    const Unread unread = unreadOf(tag.tag);
    EXPECT_EQ(unread.rawFrames + unread.bytes, 0u);

    // An extended header is unsynchronised with the rest.
    const Bytes extended = cat({
        be32(6),                   // size
        {0x00, 0x00},              // flags
        {0x00, 0x00, 0xFF, 0x00},  // padding size 65280: its FF 00 gets stuffed
    });
    const Bytes withExtended = unsyncLikeOthers(cat({extended, plain}));
    ASSERT_TRUE(writeBytes(
        path(), cat({tagHeader(3, 0xC0, uint32_t(withExtended.size())), withExtended, kAudio})));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(tag.tag->header->padding_size, 0xFF00u);
    EXPECT_EQ(textOf(id3_get_title, tag.tag), "End \xC3\xBF");
    EXPECT_EQ(tag.tag->frame_count, 11u);

    // Written back, the frames are still whole and the extended header stays.
    ASSERT_EQ(id3_set_lead_artist(tag.tag, "\xC3\xBF"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    const Bytes after = readBytes(path());
    EXPECT_TRUE(std::equal(kAudio.rbegin(), kAudio.rend(), after.rbegin()));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(textOf(id3_get_title, tag.tag), "End \xC3\xBF");
    EXPECT_EQ(textOf(id3_get_lead_artist, tag.tag), "\xC3\xBF");
    EXPECT_EQ(tag.tag->frame_count, 11u);
    EXPECT_EQ(tag.tag->header->flags & 0xC0, 0xC0);
}

// Our own unsynchronised ID3v2.3 tags are what other readers expect: frame
// sizes count the bytes before the stuffing.
TEST_F(TagShapeTest, WrittenV23UnsynchronisationCoversTheWholeTag) {
    ASSERT_TRUE(writeBytes(path(), kAudio));
    tag.config.unsynchronise = 1;
    tag.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
    ASSERT_EQ(id3_tag_new(&tag.config, &tag.tag), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "\xC3\xBF\xC3\xBF"), 0u);  // FF 00 FF 00 in UTF-16LE
    ASSERT_EQ(id3_tag_attach(tag.tag, tag.file), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();

    const Bytes file = readBytes(path());
    ASSERT_EQ(file[5], 0x80);
    const Bytes title = frame23("TIT2", {0x01, 0xFF, 0xFE, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00});
    EXPECT_TRUE(contains(file, unsyncLikeOthers(title)));
    EXPECT_FALSE(contains(file, title));
}

TEST_F(TagShapeTest, V24ExtendedHeaderFlagWithoutOneReadsTheFrames) {
    const Bytes frames =
        cat({frame24("TIT2", latin1Text("Title")), frame24("TPE1", latin1Text("Artist")),
             frame24("TALB", latin1Text("Album"))});
    const Bytes original = cat({makeTag(4, frames, 40, 0x40), kAudio});
    ASSERT_TRUE(writeBytes(path(), original));
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TIT2", "TPE1", "TALB"}));
    const Unread unread = unreadOf(tag.tag);
    EXPECT_EQ(unread.rawFrames + unread.bytes, 0u);

    ASSERT_EQ(id3_set_title(tag.tag, "Other"), 0u);
    ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    tag.close();
    const Bytes after = readBytes(path());
    EXPECT_EQ(after[5], 0x00) << "the flag that had no header is gone";
    EXPECT_EQ(after.size(), original.size());
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(frameIds(tag.tag), (std::vector<std::string>{"TPE1", "TALB", "TIT2"}));
    EXPECT_EQ(textOf(id3_get_title, tag.tag), "Other");
}

TEST_F(TagShapeTest, V24ExtendedHeaderSizesThatOthersWrite) {
    struct Shape {
        const char* name;
        Bytes extended;
        uint32_t occupies;
    };
    const std::vector<Shape> shapes = {
        {"size_counts_itself", cat({syncsafe(6), {0x01}, {0x00}}), 6},
        {"size_leaves_itself_out", cat({syncsafe(8), {0x01}, {0x20}, {0x05}, {1, 2, 3, 4, 5}}), 12},
        {"size_with_room_after", cat({syncsafe(9), {0x01}, {0x00}, zeros(3)}), 9},
        {"no_flag_bytes", cat({syncsafe(5), {0x00}}), 5},
    };
    for (const Shape& shape : shapes) {
        const Bytes frames = frame24("TPE1", latin1Text("Artist"));
        ASSERT_TRUE(
            writeBytes(path(), cat({makeTag(4, cat({shape.extended, frames}), 8, 0x40), kAudio})));
        ASSERT_EQ(tag.open(path()), 0u) << shape.name;
        EXPECT_EQ(tag.tag->header->ext_length, shape.occupies) << shape.name;
        EXPECT_EQ(textOf(id3_get_lead_artist, tag.tag), "Artist") << shape.name;
    }
}

}  // namespace
