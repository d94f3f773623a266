// A media file's identity as the stand-in player keeps it: its text comes
// back whole, and nothing else reads as one.
#include "platform/player/file_identity.h"

#include <gtest/gtest.h>

namespace kv::player {
namespace {

TEST(FileIdentityText, ComesBackAndRefusesAnythingElse) {
    const FileIdentity identity{
        true, 2049, 1234567, 52000, -1700000000000000001, 1700000000000000002};
    FileIdentity back;
    ASSERT_TRUE(parseFileIdentity(formatFileIdentity(identity), &back));
    EXPECT_EQ(formatFileIdentity(back), formatFileIdentity(identity));
    EXPECT_EQ(back.inodeChangedNs, identity.inodeChangedNs);
    ASSERT_TRUE(parseFileIdentity("none", &back));
    EXPECT_FALSE(back.exists);
    // Kept without the change time (as earlier versions kept it): the other
    // fields alone compare.
    ASSERT_TRUE(parseFileIdentity("2049:1234567:52000:-1700000000000000001", &back));
    EXPECT_EQ(back.inodeChangedNs, 0);
    EXPECT_EQ(back, identity);
    FileIdentity changed = identity;
    changed.inodeChangedNs += 1;
    EXPECT_NE(changed, identity);
    changed = identity;
    changed.modifiedNs += 1;
    EXPECT_NE(back, changed);
    for (const char* bad : {"", "1:2:3", "1:2:3:4:5:6", "a:2:3:4", "1::3:4", "-1:2:3:4", "1:2:3:",
                            "1:2:3:4:", "1:2:3:4:x", "1:2:3:12345678901234567890", " 1:2:3:4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseFileIdentity(bad, &back));
    }
}

}  // namespace
}  // namespace kv::player
