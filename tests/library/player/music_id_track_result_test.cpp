// The identified-track record: key case, sameValues, MergeFrom and copies.
#include "library/player/music_id_track_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <utility>

#include "tests/library/player/player_test_support.h"

namespace {

using kvtest::PlayerHome;
using Values = kvtest::TrackValues;

// Builds a record from key and value pairs in the order given.
CMusicIDTrackResult record(const Values& values) { return kvtest::trackResult(values); }

// A new record has no values, is not extra, has no match and has user value 0. A missing key reads
// as empty text, not as an error.
TEST(MusicIDTrackResult, NewRecordIsEmpty) {
    const CMusicIDTrackResult result;
    EXPECT_EQ(result.getValues().size(), 0);
    EXPECT_FALSE(result.isExtra());
    EXPECT_EQ(result.getMatchType(), KIVORO_MATCH_NONE);
    EXPECT_EQ(result.getUserValue(), 0);
    EXPECT_EQ(result.getValue("TrackTitle"), "");
}

// Lookups ignore the key's case. Setting a key through another spelling replaces the value but
// keeps the first spelling, and new keys are added after existing ones.
TEST(MusicIDTrackResult, KeysIgnoreCaseAndKeepTheirSpelling) {
    CMusicIDTrackResult result = record({{"TrackArtist", "Nina"}});
    EXPECT_EQ(result.getValue("trackartist"), "Nina");
    result.setValue("trackartist", "Nico");
    ASSERT_EQ(result.getValues().size(), 1);
    EXPECT_EQ(result.getValues().getAllKeys()[0], "TrackArtist");
    EXPECT_EQ(result.getValue("TRACKARTIST"), "Nico");
    result.setValue("Year", "1999");
    EXPECT_EQ(result.getValues().getAllKeys()[1], "Year");
}

// loggedDifferences is how many "key:" lines sameValues writes, counted separately from its
// answer.
struct SameValuesCase {
    const char* name;
    Values mine;
    Values other;
    bool allowEmpty;
    bool expected;
    int loggedDifferences;
};
void PrintTo(const SameValuesCase& c, std::ostream* os) { *os << c.name; }

class SameValues : public ::testing::TestWithParam<SameValuesCase> {};

TEST_P(SameValues, Table) {
    // The home supplies the log that logCount reads.
    PlayerHome home;
    const SameValuesCase& c = GetParam();
    const CMusicIDTrackResult mine = record(c.mine);
    const CMusicIDTrackResult other = record(c.other);
    EXPECT_EQ(mine.sameValues(other, c.allowEmpty), c.expected);
    EXPECT_EQ(home.logCount("CMusicIDTrackResult::sameValues: key:"), c.loggedDifferences);
}

// When all of this record's keys agree, the other's extra keys do not matter, but every difference
// is still logged. A key missing or empty on one side fails unless allowEmpty is set, and
// allowEmpty still logs it. A real conflict fails even with allowEmpty, as in
// conflict_beats_allow_empty with two lines logged.
INSTANTIATE_TEST_SUITE_P(
    Records, SameValues,
    ::testing::Values(
        // Only this record's keys count when they all agree.
        SameValuesCase{"subset_agrees", {{"TrackTitle", "A"}, {"Year", "1999"}},
                       {{"TrackTitle", "A"}, {"Year", "1999"}, {"Composer", "C"}}, false, true, 0},
        SameValuesCase{"superset_strict",
                       {{"TrackTitle", "A"}, {"Year", "1999"}, {"Composer", "C"}},
                       {{"TrackTitle", "A"}, {"Year", "1999"}}, false, false, 1},
        SameValuesCase{"superset_allow_empty",
                       {{"TrackTitle", "A"}, {"Year", "1999"}, {"Composer", "C"}},
                       {{"TrackTitle", "A"}, {"Year", "1999"}}, true, true, 1},
        SameValuesCase{"empty_side_strict", {{"TrackTitle", "A"}, {"Year", ""}},
                       {{"TrackTitle", "A"}, {"Year", "2001"}}, false, false, 1},
        SameValuesCase{"empty_side_allowed", {{"TrackTitle", "A"}, {"Year", ""}},
                       {{"TrackTitle", "A"}, {"Year", "2001"}}, true, true, 1},
        SameValuesCase{"conflict_beats_allow_empty", {{"TrackTitle", "A"}, {"Year", ""}},
                       {{"TrackTitle", "B"}, {"Year", "2001"}}, true, false, 2},
        // Values compare as exact text; keys without regard to case.
        SameValuesCase{"value_case_counts", {{"TrackTitle", "a"}}, {{"TrackTitle", "A"}}, true,
                       false, 1},
        SameValuesCase{"key_case_ignored", {{"TrackTitle", "A"}}, {{"tracktitle", "A"}}, false,
                       true, 0},
        // Every difference is logged, including keys only the other holds.
        SameValuesCase{"all_differences_logged", {{"TrackTitle", "A"}, {"Year", "1"}},
                       {{"TrackTitle", "B"}, {"Year", "2"}, {"Genre_2", "Rock"}}, false, false,
                       3}),
    [](const auto& info) { return std::string(info.param.name); });

// A merge clears the extra flag and takes the other's match type, its non-zero user value and its
// Filename. Keys only this record has are kept, an empty value here gives way to the other's
// non-empty one (Genre_2), and equal values stay. The change out of extra is logged once.
TEST(MusicIDTrackResult, MergeTakesOverTheOtherTrack) {
    PlayerHome home;
    CMusicIDTrackResult extra =
        record({{"TrackTitle", "Song"}, {"Year", "1999"}, {"Composer", "Kept"}, {"Genre_2", ""}});
    extra.setExtra(true);
    extra.setMatchType(KIVORO_MATCH_FUZZY);
    extra.setUserValue(0);
    CMusicIDTrackResult mine =
        record({{"Filename", "/m/song.mp3"}, {"TrackTitle", "Song"}, {"Genre_2", "Jazz"}});
    mine.setMatchType(KIVORO_MATCH_EXACT);
    mine.setUserValue(42);

    ASSERT_TRUE(extra.MergeFrom(mine));
    EXPECT_FALSE(extra.isExtra());
    EXPECT_EQ(extra.getMatchType(), KIVORO_MATCH_EXACT);
    EXPECT_EQ(extra.getUserValue(), 42);
    EXPECT_EQ(extra.getValue("Filename"), "/m/song.mp3");
    EXPECT_EQ(extra.getValue("Composer"), "Kept");  // only this side has it
    EXPECT_EQ(extra.getValue("Genre_2"), "Jazz");   // the other's non-empty value wins
    EXPECT_EQ(extra.getValue("Year"), "1999");
    EXPECT_EQ(home.logCount("track no longer extra, match type was 1, now 2"), 1);
}

// Only this side's Year is empty, so the other's "2001" is taken.
TEST(MusicIDTrackResult, MergeTakesTheOthersYearWhenTheyDifferAndOneIsEmpty) {
    PlayerHome home;
    CMusicIDTrackResult extra = record({{"TrackTitle", "Song"}, {"Year", ""}});
    const CMusicIDTrackResult mine = record({{"Filename", "/m/a.mp3"}, {"TrackTitle", "Song"}, {"Year", "2001"}});
    ASSERT_TRUE(extra.MergeFrom(mine));
    EXPECT_EQ(extra.getValue("Year"), "2001");
}

// The other's user value is 0, so the existing 7 stays.
TEST(MusicIDTrackResult, MergeKeepsTheUserValueWhenTheOtherHasNone) {
    PlayerHome home;
    CMusicIDTrackResult extra = record({{"TrackTitle", "Song"}});
    extra.setUserValue(7);
    const CMusicIDTrackResult mine = record({{"Filename", "/m/a.mp3"}, {"TrackTitle", "Song"}});
    ASSERT_TRUE(extra.MergeFrom(mine));
    EXPECT_EQ(extra.getUserValue(), 7);
}

// A refused merge must not leave a half-merged record (an emptied file name,
// a lost user value) behind.
TEST(MusicIDTrackResult, RefusedMergeLeavesTheRecordAsItWas) {
    PlayerHome home;
    CMusicIDTrackResult extra =
        record({{"Filename", "/m/old.mp3"}, {"TrackTitle", "Song"}, {"Year", "1999"}});
    extra.setExtra(true);
    extra.setMatchType(KIVORO_MATCH_FUZZY);
    extra.setUserValue(5);
    const CMusicIDTrackResult before(extra);
    CMusicIDTrackResult mine = record({{"Filename", "/m/new.mp3"}, {"TrackTitle", "Other Song"}});
    mine.setUserValue(9);
    mine.setMatchType(KIVORO_MATCH_EXACT);

    EXPECT_FALSE(extra.MergeFrom(mine));
    EXPECT_EQ(extra.getValues(), before.getValues());
    EXPECT_TRUE(extra.isExtra());
    EXPECT_EQ(extra.getMatchType(), KIVORO_MATCH_FUZZY);
    EXPECT_EQ(extra.getUserValue(), 5);
    EXPECT_EQ(home.logCount("track no longer extra"), 0);
}

// The refused merge must not add the other's Filename, so the record still holds one key.
TEST(MusicIDTrackResult, RefusedMergeAddsNoFilenameKey) {
    PlayerHome home;
    CMusicIDTrackResult extra = record({{"TrackTitle", "Song"}});
    const CMusicIDTrackResult mine = record({{"Filename", "/m/a.mp3"}, {"TrackTitle", "Else"}});
    EXPECT_FALSE(extra.MergeFrom(mine));
    EXPECT_EQ(extra.getValues().size(), 1);
}

// The copy constructor, Duplicate and assignment each keep their own values and flags. Setting a
// title or adding a key on the original afterwards shows in none of them.
TEST(MusicIDTrackResult, CopiesOwnTheirValues) {
    CMusicIDTrackResult original = record({{"TrackTitle", "One"}});
    original.setExtra(true);
    original.setMatchType(KIVORO_MATCH_EXACT);
    original.setUserValue(3);

    CMusicIDTrackResult copy(original);
    std::unique_ptr<CMusicIDTrackResult> duplicate = original.Duplicate();
    CMusicIDTrackResult assigned;
    assigned = original;
    original.setValue("TrackTitle", "Changed");
    original.setValue("Year", "2000");

    for (const CMusicIDTrackResult* c : {&copy, duplicate.get(), &assigned}) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getValue("TrackTitle"), "One");
        EXPECT_EQ(c->getValue("Year"), "");
        EXPECT_TRUE(c->isExtra());
        EXPECT_EQ(c->getMatchType(), KIVORO_MATCH_EXACT);
        EXPECT_EQ(c->getUserValue(), 3);
    }
}

}  // namespace
