// Write what you read: every tag of the real-world table is read, its title
// changed and written back, and an independent reader (TagLib) then finds
// the new title and every other frame it found before, unchanged.
#include <gtest/gtest.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/library/id3/real_world_tags.h"
#include "tests/support/temp_home.h"

namespace {

using namespace id3test;

// The title is kept apart because the test changes it. The multimap keeps every other frame,
// including several frames with the same id.
struct SeenByTagLib {
    std::string title;
    std::multimap<std::string, Bytes> others;  // frame id -> the frame as TagLib renders it
};

// Opens the file without reading audio properties and does not create an ID3v2 tag. A file TagLib
// finds no tag in gives an empty title and no frames.
SeenByTagLib readWithTagLib(const std::string& path) {
    SeenByTagLib seen;
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (tag == nullptr) return seen;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const TagLib::ByteVector id = frame->frameID();
        const std::string name(id.data(), id.size());
        if (name == "TIT2") {
            // to8Bit(true) gives UTF-8, so the title compares directly with the UTF-8 literal the
            // test writes.
            seen.title = frame->toString().to8Bit(true);
            continue;
        }
        // Frames are compared as TagLib renders them, header included, not as raw file bytes. Two
        // stored forms that TagLib renders the same count as equal.
        const TagLib::ByteVector rendered = frame->render();
        seen.others.emplace(name, Bytes(rendered.begin(), rendered.end()));
    }
    return seen;
}

// Installs the zlib callbacks, so compressed frames can be both decoded on read and encoded on
// write.
void withZlib(id3_config& config) {
    config.decompress = zUncompress;
    config.compress = zCompress;
    config.compress_bound = zBound;
}

// Our own view: every frame but the title, with its data as read.
std::multimap<std::string, Bytes> readWithUs(const std::string& path) {
    std::multimap<std::string, Bytes> frames;
    OpenTag tag;
    withZlib(tag.config);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(tag.open(path), 0u);
    if (tag.tag == nullptr) return frames;
    for (const id3_node* node = tag.tag->first; node; node = node->next) {
        const id3_frame* f = node->frame;
        // Both the ID3v2.3/2.4 and ID3v2.2 title ids are skipped, since the title is meant to
        // change.
        if (std::string(f->id) == "TIT2" || std::string(f->id) == "TT2") continue;
        frames.emplace(f->id, Bytes(f->data, f->data + f->data_length));
    }
    return frames;
}

// Each entry of part must have an equal frame under the same id in all. Entries are matched one by
// one, so two equal frames in part are satisfied by a single one in all. Extra frames in all are
// allowed. The first mismatch is reported by id and ends the check.
bool includes(const std::multimap<std::string, Bytes>& all,
              const std::multimap<std::string, Bytes>& part) {
    for (const auto& [id, bytes] : part) {
        const auto range = all.equal_range(id);
        if (std::none_of(range.first, range.second,
                         [&](const auto& f) { return f.second == bytes; })) {
            ADD_FAILURE() << id << " is missing or changed";
            return false;
        }
    }
    return true;
}

// TempHome supplies a scratch directory, so each parameter writes its own real.mp3 there.
class WriteWhatYouReadTest : public ::testing::TestWithParam<RealTag> {
protected:
    std::string path() const { return home.file("real.mp3"); }
    kvtest::TempHome home;
};

TEST_P(WriteWhatYouReadTest, ChangesTheTitleAndKeepsEveryOtherFrame) {
    const RealTag& real = GetParam();
    // The title holds a non-ASCII character, so it takes a multi-byte path through the writer
    // rather than staying plain ASCII.
    const char* const title = "Nouveau titre \xC3\xBF";
    ASSERT_TRUE(writeBytes(path(), real.file));
    const SeenByTagLib before = readWithTagLib(path());
    // TagLib's title must be non-empty exactly when the table says TagLib reads that tag.
    ASSERT_EQ(before.title.empty(), !real.taglibReadsIt);
    // Our own frames are taken from the untouched file, before anything is written.
    const auto oursBefore = readWithUs(path());

    {
        // OpenTag lives only in this block, so it is gone before TagLib and readBytes look at the
        // written file.
        OpenTag tag;
        withZlib(tag.config);
        ASSERT_EQ(tag.open(path()), 0u);
        ASSERT_EQ(id3_set_title(tag.tag, title), 0u);
        ASSERT_EQ(id3_tag_write(tag.tag), 0u);
    }

    const SeenByTagLib after = readWithTagLib(path());
    // The new title is checked only where TagLib could read the tag at all.
    if (real.taglibReadsIt) {
        EXPECT_EQ(after.title, title);
    }
    EXPECT_TRUE(includes(after.others, before.others)) << "seen by TagLib";
    // Frames that TagLib stopped at are now behind the others.
    EXPECT_GE(after.others.size(), before.others.size());
    EXPECT_TRUE(includes(readWithUs(path()), oursBefore)) << "seen by us";

    // The tag may change size, so the audio is compared from the end: the file's tail must equal
    // it byte for byte.
    const Bytes file = readBytes(path());
    const Bytes audio = someAudio();
    EXPECT_TRUE(std::equal(audio.rbegin(), audio.rend(), file.rbegin())) << "audio unchanged";
    // Where the table lists bytes the library cannot read, they must still appear somewhere in the
    // rewritten file.
    if (!real.kept.empty()) {
        EXPECT_NE(std::search(file.begin(), file.end(), real.kept.begin(), real.kept.end()),
                  file.end())
            << "what could not be read is written back as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(RealWorld, WriteWhatYouReadTest, ::testing::ValuesIn(realWorldTags()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
