// The comment mark and the player's version text with its feature gates.
#include <gtest/gtest.h>

#include "library/player/comment_mark.h"
#include "library/player/player_version.h"

namespace {

// Expected outputs are built from this text, so every case checks the mark exactly, including its
// letter case (other_case_is_no_mark shows a lower-case copy does not count as the mark).
const juce::String kMark = "Cleaned by Kivoro!";
// Two CRLF pairs make one blank line between the user's text and the mark; single_newline_kept
// shows that a lone CRLF before the mark is not taken with it.
const juce::String kBlank = "\r\n\r\n";

// One table row: the input comment, the expected result, and a name used both when printing a
// failure and as the test's name suffix.
struct CommentCase {
    const char* name;
    juce::String before;
    juce::String after;
};
// gtest calls this overload, so a failing row prints only its name instead of the struct's raw
// bytes.
void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }

// Both suites take the same row type, so the add and remove tables read alike.
class AddCommentMark : public ::testing::TestWithParam<CommentCase> {};
class RemoveCommentMark : public ::testing::TestWithParam<CommentCase> {};

TEST_P(AddCommentMark, Table) { EXPECT_EQ(commentWithMark(GetParam().before), GetParam().after); }
TEST_P(RemoveCommentMark, Table) {
    EXPECT_EQ(commentWithoutMark(GetParam().before), GetParam().after);
}

// The mark is added only when its exact text appears nowhere in the comment: "my notes" becomes
// "my notes\r\n\r\n" plus the mark, while empty text becomes the mark alone, with no blank line
// before it.
INSTANTIATE_TEST_SUITE_P(
    Comments, AddCommentMark,
    ::testing::Values(CommentCase{"empty_becomes_mark", "", kMark},
                      CommentCase{"text_gets_blank_line_and_mark", "my notes", "my notes" + kBlank + kMark},
                      CommentCase{"mark_anywhere_unchanged", "a " + kMark + " b", "a " + kMark + " b"},
                      CommentCase{"mark_alone_unchanged", kMark, kMark},
                      CommentCase{"other_case_is_no_mark", "cleaned by kivoro!",
                                  "cleaned by kivoro!" + kBlank + kMark}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the last mark is removed, together with the blank line just before it when there is one.
// For example, "a" + kBlank + kMark + kBlank + kMark keeps "a" + kBlank + kMark, and text after
// the mark is joined back on ("x" ... "y" gives "xy").
INSTANTIATE_TEST_SUITE_P(
    Comments, RemoveCommentMark,
    ::testing::Values(CommentCase{"text_blank_mark_gives_text", "notes" + kBlank + kMark, "notes"},
                      CommentCase{"mark_only_gives_empty", kMark, ""},
                      CommentCase{"leading_mark_keeps_the_rest", kMark + " tail", " tail"},
                      CommentCase{"only_last_mark_goes", "a" + kBlank + kMark + kBlank + kMark,
                                  "a" + kBlank + kMark},
                      CommentCase{"no_mark_unchanged", "plain", "plain"},
                      CommentCase{"single_newline_kept", "notes\r\n" + kMark, "notes\r\n"},
                      CommentCase{"text_after_mark_kept", "x" + kBlank + kMark + "y", "xy"}),
    [](const auto& info) { return std::string(info.param.name); });

// When parses is false, the three numbers and persistentIds in a row are not checked.
struct VersionCase {
    const char* name;
    juce::String text;
    bool parses;
    int major, minor, patch;
    bool persistentIds;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class PlayerVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PlayerVersion, Table) {
    const VersionCase& c = GetParam();
    // The outputs start at -1 so the test can see that a refused parse leaves them untouched.
    int major = -1, minor = -1, patch = -1;
    // ASSERT stops the row here, so a wrong accept or refuse does not go on to compare numbers
    // that were never set.
    ASSERT_EQ(parsePlayerVersion(c.text, major, minor, patch), c.parses);
    if (!c.parses) {
        EXPECT_EQ(major, -1);  // outputs untouched
        return;
    }
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(patch, c.patch);
    EXPECT_EQ(playerHasPersistentIds(major, minor, patch), c.persistentIds);
}

// The text needs four dot-separated parts, and the fourth is read but not checked. The
// persistent-id gate opens at 7.7.1: 7.7.0 and 7.6.2 fail it, while 7.8, 8 and 10 pass. A part
// without digits reads as 0 ("8.x.1.0" gives 8.0.1), and letters after digits are dropped
// ("7.7b.1c.0" gives 7.7.1).
INSTANTIATE_TEST_SUITE_P(
    Versions, PlayerVersion,
    ::testing::Values(VersionCase{"v7_7_1_passes_gate", "7.7.1.11", true, 7, 7, 1, true},
                      VersionCase{"v7_7_0_below_gate", "7.7.0.43", true, 7, 7, 0, false},
                      VersionCase{"v7_6_below_gate", "7.6.2.9", true, 7, 6, 2, false},
                      VersionCase{"v7_8_passes", "7.8.0.1", true, 7, 8, 0, true},
                      VersionCase{"v8_passes", "8.0.0.35", true, 8, 0, 0, true},
                      VersionCase{"v10_two_digits", "10.1.2.3", true, 10, 1, 2, true},
                      VersionCase{"v6_below_gate", "6.0.5.20", true, 6, 0, 5, false},
                      VersionCase{"letters_read_as_zero", "8.x.1.0", true, 8, 0, 1, true},
                      VersionCase{"digits_then_letters", "7.7b.1c.0", true, 7, 7, 1, true},
                      VersionCase{"three_parts_refused", "7.7.1", false, 0, 0, 0, false},
                      VersionCase{"two_parts_refused", "8.0", false, 0, 0, 0, false},
                      VersionCase{"leading_dot_refused", ".7.7.1.1", false, 0, 0, 0, false},
                      VersionCase{"empty_refused", "", false, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// This gate depends only on the major number and opens at 7. The -1 a failed parse leaves behind
// reads as false.
TEST(PlayerVersion, AlbumArtistFromSeven) {
    EXPECT_FALSE(playerHasAlbumArtist(-1));
    EXPECT_FALSE(playerHasAlbumArtist(6));
    EXPECT_TRUE(playerHasAlbumArtist(7));
    EXPECT_TRUE(playerHasAlbumArtist(8));
}

}  // namespace
