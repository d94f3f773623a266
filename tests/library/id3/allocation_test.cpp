// Sizes that a header only declares are checked against the file before
// anything is allocated for them or copied from them: a file of a few bytes
// cannot make the library ask for hundreds of megabytes.
//
// Under AddressSanitizer this program's allocations above 64 MiB return
// null, so a declared size that reached the allocator would show as
// "Memory allocation failure" instead of "Error reading or writing".
#include <gtest/gtest.h>

#include <string>

#include "library/id3/id3.h"
#include "library/id3/id3_internal.h"
#include "tests/library/id3/id3_fixtures.h"
#include "tests/support/temp_home.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_ID3_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ID3_TEST_ASAN 1
#endif
#endif

#ifdef KV_ID3_TEST_ASAN
// Default visibility: the sanitizer runtime looks the function up by name.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}
#endif

namespace {

using namespace id3test;

// About 256 MiB: a frame that only the declared tag area holds.
constexpr uint32_t kHugeFrame = 0x0FFFFF00u;

// The declared area ends exactly with the huge frame, so that scanning the
// frame headers finds a well-formed tag.
Bytes smallFileWithHugeFrame() {
    const Bytes first = frame23("TIT2", latin1Text("kept"));
    return cat({
        tagHeader(3, 0, uint32_t(first.size()) + 10 + kHugeFrame),  // area: both frames
        first,                                                      // a whole frame
        str("TPE1"), be32(kHugeFrame), {0, 0},                      // the huge frame's header
        latin1Text("the file ends here"),                           // a few of its bytes
    });
}

class AllocationTest : public ::testing::Test {
protected:
    std::string path() const { return home.file("huge.mp3"); }
    kvtest::TempHome home;
    OpenTag tag;
};

TEST_F(AllocationTest, MemoryModeKeepsTheFramesBeforeTheHugeOne) {
    ASSERT_TRUE(writeBytes(path(), smallFileWithHugeFrame()));
    ASSERT_EQ(tag.open(path()), 0u);
    ASSERT_EQ(tag.tag->frame_count, 1u);
    EXPECT_STREQ(tag.tag->first->frame->id, "TIT2");
}

TEST_F(AllocationTest, FileModeAnswersErrorReadingOrWriting) {
    ASSERT_TRUE(writeBytes(path(), smallFileWithHugeFrame()));
    tag.config.load_mode = ID3_LOAD_IN_FILE;
    ASSERT_EQ(tag.open(path()), 0u);
    char* text = nullptr;
    EXPECT_EQ(id3_get_lead_artist(tag.tag, &text), ID3_ERR_IO);
    ASSERT_EQ(id3_get_title(tag.tag, &text), 0u);
    EXPECT_EQ(take(text), "kept");
}

// An unsynchronised rewrite copies the frames in the file; the huge one is
// refused before it is read, and the file stays as it was.
TEST_F(AllocationTest, UnsynchronisedRewriteRefusesTheHugeFrame) {
    const Bytes original = smallFileWithHugeFrame();
    ASSERT_TRUE(writeBytes(path(), original));
    tag.config.load_mode = ID3_LOAD_IN_FILE;
    tag.config.unsynchronise = 1;
    ASSERT_EQ(tag.open(path()), 0u);
    EXPECT_EQ(id3_set_album(tag.tag, "\xC3\xBF"), ID3_ERR_IO);  // U+00FF needs unsynchronising
    tag.close();
    EXPECT_EQ(sha256(readBytes(path())), sha256(original));
}

}  // namespace
