// Unsynchronisation: removed when reading (also across the read buffer's
// 4096-byte boundary), inserted when writing, and the whole-tag rewrite.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

Bytes dataOf(const id3_frame* frame) { return Bytes(frame->data, frame->data + frame->data_length); }

Bytes unsync(const Bytes& data) {
    id3_buffer out;
    id3_buffer_init(&out);
    EXPECT_EQ(id3_unsync_append(&out, data.data(), data.size()), 0u);
    Bytes result(out.data, out.data + out.length);
    id3_buffer_free(&out);
    return result;
}

struct StuffCase {
    const char* name;
    Bytes plain;
    Bytes stored;
};

class UnsyncWriteRuleTest : public ::testing::TestWithParam<StuffCase> {};

TEST_P(UnsyncWriteRuleTest, InsertsZeroAfterFF) {
    EXPECT_EQ(unsync(GetParam().plain), GetParam().stored);
    EXPECT_EQ(id3_unsync_needed(GetParam().plain.data(), GetParam().plain.size()),
              GetParam().plain != GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UnsyncWriteRuleTest,
    ::testing::Values(StuffCase{"before_zero", {0xFF, 0x00}, {0xFF, 0x00, 0x00}},
                      StuffCase{"before_e0", {0xFF, 0xE0}, {0xFF, 0x00, 0xE0}},
                      StuffCase{"before_0x20", {0xFF, 0x20}, {0xFF, 0x00, 0x20}},
                      StuffCase{"before_0x1f", {0xFF, 0x1F}, {0xFF, 0x1F}},
                      StuffCase{"at_the_end", {0x41, 0xFF}, {0x41, 0xFF}},
                      StuffCase{"two_ff", {0xFF, 0xFF, 0x41}, {0xFF, 0x00, 0xFF, 0x00, 0x41}}),
    [](const auto& info) { return std::string(info.param.name); });

class UnsyncTest : public ::testing::Test {
protected:
    std::string path() const { return home.file("u.mp3"); }
    kvtest::TempHome home;
    OpenTag tag;
};

// ID3v2.3 tags are unsynchronised whole: the frame size counts the bytes
// before the stuffing.
TEST_F(UnsyncTest, TagFlagRemovesZeroAfterFF) {
    const Bytes frame = cat({
        str("PRIV"),         // id
        be32(2),             // size before unsynchronisation
        {0x00, 0x00},        // flags
        {0xFF, 0x00, 0xE0},  // stored data: FF E0 stuffed
    });
    ASSERT_TRUE(writeBytes(path(), makeTag(3, frame, 4, 0x80)));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(tag.tag->frame_count, 1u);
    EXPECT_EQ(dataOf(tag.tag->first->frame), (Bytes{0xFF, 0xE0}));
}

// Long frames, unsynchronised with the whole ID3v2.3 tag or on their own in
// ID3v2.4, come back whole, stuffing near 4096-byte boundaries included.
TEST_F(UnsyncTest, RemovalCarriesAcrossTheBufferBoundary) {
    for (int variant = 0; variant < 2; ++variant) {
        Bytes plain(9000);
        std::mt19937 random(1234 + variant);
        for (auto& b : plain) b = uint8_t(random() % 0xFF);  // no FF yet
        plain[4095] = 0xFF;  // the last byte of the first piece as stored
        plain[4096] = 0x00;
        plain[8191] = 0xFF;
        plain[8192] = 0xE7;
        const Bytes stored = unsync(plain);
        ASSERT_EQ(stored[4095], 0xFF);
        ASSERT_EQ(stored[4096], 0x00);  // inserted: the first byte of the second piece
        Bytes file;
        if (variant == 0) {
            const Bytes whole = unsync(cat({frame23("PRIV", plain), zeros(8)}));
            file = cat({tagHeader(3, 0x80, uint32_t(whole.size())), whole});  // whole tag
        } else {
            file = makeTag(4, frame24("PRIV", stored, 0, 0x02), 8);  // one v2.4 frame
        }
        ASSERT_TRUE(writeBytes(path(), file));
        ASSERT_EQ(tag.open(path()), 0u);
        ASSERT_EQ(tag.tag->frame_count, 1u);
        EXPECT_EQ(tag.tag->first->frame->stored_size, variant == 0 ? plain.size() : stored.size());
        EXPECT_EQ(dataOf(tag.tag->first->frame), plain) << "variant " << variant;
    }
}

// Random frames written with unsynchronisation come back byte for byte.
TEST_F(UnsyncTest, RandomisedRoundTrip) {
    std::mt19937 random(20240607);
    for (int round = 0; round < 40; ++round) {
        const size_t frameCount = 1 + random() % 4;
        std::vector<Bytes> payloads;
        OpenTag writer;
        writer.config.unsynchronise = 1;
        ASSERT_TRUE(writeBytes(path(), str("audio")));
        writer.file = epal_file_open(EPAL_OPEN_READ_WRITE, path().c_str());
        ASSERT_EQ(id3_tag_new(&writer.config, &writer.tag), 0u);
        for (size_t i = 0; i < frameCount; ++i) {
            Bytes payload(1 + random() % 9000);
            for (auto& b : payload) b = random() % 3 == 0 ? 0xFF : uint8_t(random());
            id3_frame* frame = id3_frame_new(3, 0);
            std::memcpy(frame->id, "PRIV", 4);
            frame->data = static_cast<unsigned char*>(epal_realloc(nullptr, payload.size()));
            std::memcpy(frame->data, payload.data(), payload.size());
            frame->data_length = frame->stored_size = uint32_t(payload.size());
            ASSERT_EQ(id3_list_append(writer.tag, frame), 0u);
            payloads.push_back(payload);
        }
        ASSERT_EQ(id3_tag_attach(writer.tag, writer.file), 0u);
        ASSERT_EQ(id3_tag_write(writer.tag), 0u);
        writer.close();

        const Bytes file = readBytes(path());
        EXPECT_EQ(file[5] & 0x80, 0x80) << "the new tag is unsynchronised";
        EXPECT_EQ(Bytes(file.end() - 5, file.end()), str("audio"));
        ASSERT_EQ(tag.open(path()), 0u);
        ASSERT_EQ(tag.tag->frame_count, frameCount) << "round " << round;
        size_t i = 0;
        for (const id3_node* node = tag.tag->first; node; node = node->next) {
            EXPECT_EQ(dataOf(node->frame), payloads[i++]) << "round " << round;
        }
    }
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// In file mode, a frame that needs it turns the tag unsynchronised: the
// frames in the file are rewritten through a scratch file in the temporary
// folder, and the recorded tag size is the area the tag really occupies.
TEST_F(UnsyncTest, FileModeRewriteUsesAPrivateScratchFileAndATrueSize) {
    const std::string tmp = home.file("scratch-folder");
    ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    Bytes binary(3000);
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = i % 5 == 0 ? 0xFF : uint8_t(0xF0 + i % 7);
    const Bytes frames = cat({
        frame23("TPE1", latin1Text("Artist")),  // plain text
        frame23("PRIV", binary),                // many FF bytes, stored plain
    });
    Bytes audio(10000);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 7);
    ASSERT_TRUE(writeBytes(path(), cat({makeTag(3, frames, 16), audio})));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    tag.config.load_mode = ID3_LOAD_IN_FILE;
    tag.config.unsynchronise = 1;
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(id3_set_title(tag.tag, "\xC3\xBF"), 0u);  // U+00FF: FF 00 in UTF-16LE
    tag.close();

    EXPECT_TRUE(filesIn(tmp).empty()) << "the scratch file is gone";
    EXPECT_NE(access((std::string(cwd) + "/ecddb.mp3").c_str(), F_OK), 0);

    const Bytes file = readBytes(path());
    EXPECT_EQ(file[5] & 0x80, 0x80);
    const uint32_t size = tagSizeOf(file);
    EXPECT_EQ(file.size(), 10 + size + audio.size()) << "size recorded = area occupied";
    EXPECT_EQ(sha256(file.data() + 10 + size, audio.size()), sha256(audio));

    OpenTag reader;
    ASSERT_EQ(reader.open(path()), 0u);
    char* text = nullptr;
    ASSERT_EQ(id3_get_lead_artist(reader.tag, &text), 0u);
    EXPECT_EQ(take(text), "Artist");
    ASSERT_EQ(id3_get_title(reader.tag, &text), 0u);
    EXPECT_EQ(take(text), "\xC3\xBF");
    ASSERT_EQ(reader.tag->frame_count, 3u);
    EXPECT_EQ(dataOf(reader.tag->first->next->frame), binary);
}

// The scratch file is made in the temporary folder and nowhere else: when
// that folder is missing, the rewrite fails before the file changes.
TEST_F(UnsyncTest, RewriteWithoutATemporaryFolderLeavesTheFileUntouched) {
    ASSERT_EQ(setenv("TMPDIR", home.file("no-such-folder").c_str(), 1), 0);
    const Bytes original = cat({makeTag(3, frame23("TPE1", latin1Text("Artist")), 16), str("audio")});
    ASSERT_TRUE(writeBytes(path(), original));
    tag.config.load_mode = ID3_LOAD_IN_FILE;
    tag.config.unsynchronise = 1;
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(id3_set_title(tag.tag, "\xC3\xBF"), EPAL_FS_ERR_NOT_FOUND);
    tag.close();
    EXPECT_EQ(readBytes(path()), original);
}

}  // namespace
