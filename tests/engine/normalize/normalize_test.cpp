// The artist and album-title rewrites, the value-map steps and a track's
// normalisation.
#include "engine/normalize/normalize.h"

#include <gtest/gtest.h>

#include "library/player/music_id_track_result.h"
#include "tests/engine/support/engine_home.h"

namespace {

// Test texts are written as UTF-8 byte literals, and this helper makes sure the non-ASCII cases
// are decoded as UTF-8.
juce::String utf8(const char* text) {
    return juce::String::fromUTF8(text);
}

// Each row gives an input artist, the two rewrite switches, and the exact string expected back.
struct ArtistCase {
    const char* name;
    const char* artist;
    bool doAnd;
    bool doFeaturing;
    const char* expected;
};
// Printing only the case name keeps failure messages short and matches the generated test names.
void PrintTo(const ArtistCase& c, std::ostream* os) {
    *os << c.name;
}

class ArtistRule : public ::testing::TestWithParam<ArtistCase> {};

TEST_P(ArtistRule, Table) {
    const ArtistCase& c = GetParam();
    // Seeding the result with a non-empty value proves that Artist always writes it, even when the
    // input is empty and the result should become "".
    juce::String result = "untouched";
    ASSERT_TRUE(Normalize::Artist(result, utf8(c.artist), c.doAnd, c.doFeaturing));
    EXPECT_EQ(result, utf8(c.expected));
}

// Taken together, the rows show these rules. A "feat", "feat." or "featuring" marker of any case,
// followed by a blank and outside parentheses, cuts the artist from the blank before it. "ft." is
// left alone. "&" and the exact word "And" become "and" with no blanks added, and "And" is
// replaced even inside a word, so "Andrea" becomes "andrea". "AND" is kept. With both switches on,
// "Kite & Stone feat Rook" gives "Kite and Stone".
INSTANTIATE_TEST_SUITE_P(
    Cases, ArtistRule,
    ::testing::Values(
        ArtistCase{"featuring_cut", "Nova featuring Rook", false, true, "Nova"},
        ArtistCase{"feat_dot_any_case", "Ray Feat. Lumen", false, true, "Ray"},
        ArtistCase{"feat_upper", "Nova FEAT Rook", false, true, "Nova"},
        ArtistCase{"feat_in_parentheses_stays", "Nova (feat. Rook)", false, true,
                   "Nova (feat. Rook)"},
        ArtistCase{"ft_stays", "Nova ft. Rook", false, true, "Nova ft. Rook"},
        ArtistCase{"feat_needs_blank_after", "Nova featRook", false, true, "Nova featRook"},
        ArtistCase{"featuring_off_keeps_guest", "Nova featuring Rook", true, false,
                   "Nova featuring Rook"},
        ArtistCase{"ampersand", "Kite & Stone", true, false, "Kite and Stone"},
        ArtistCase{"ampersand_no_blanks", "Kite&Stone", true, false, "KiteandStone"},
        ArtistCase{"And_word", "Sun And Moon", true, false, "Sun and Moon"},
        ArtistCase{"And_inside_word", "Andrea Vale", true, false, "andrea Vale"},
        ArtistCase{"AND_upper_stays", "SUN AND MOON", true, false, "SUN AND MOON"},
        ArtistCase{"and_off_keeps_ampersand", "Kite & Stone", false, true, "Kite & Stone"},
        ArtistCase{"both_cut_first", "Kite & Stone feat Rook", true, true, "Kite and Stone"},
        ArtistCase{"empty", "", true, true, ""},
        ArtistCase{"no_flags", "Kite & Stone feat Rook", false, false, "Kite & Stone feat Rook"},
        ArtistCase{"non_ascii_and", "Bj\xc3\xb6rk & S\xc3\xb8ren", true, false,
                   "Bj\xc3\xb6rk and S\xc3\xb8ren"},
        ArtistCase{"non_ascii_feat", "\xc3\x89lodie FEAT. Zo\xc3\xab", false, true,
                   "\xc3\x89lodie"}),
    [](const ::testing::TestParamInfo<ArtistCase>& info) { return info.param.name; });

struct TitleCase {
    const char* name;
    const char* title;
    const char* expected;
};
void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class AlbumTitleRule : public ::testing::TestWithParam<TitleCase> {};

TEST_P(AlbumTitleRule, Table) {
    const TitleCase& c = GetParam();
    // As with the artist table, the seed checks that AlbumTitle overwrites its output argument.
    juce::String result = "untouched";
    ASSERT_TRUE(Normalize::AlbumTitle(utf8(c.title), result));
    EXPECT_EQ(result, utf8(c.expected));
}

// The rows show these rules. "Vol", "Vol." or "VOL." before a number becomes a parenthesised
// "(Volume n)", while the word "Volume" is kept. "[Disc n]" in any case becomes "(Disc n)". "CD"
// becomes "Disc" case-insensitively at every match, even inside a word ("Abcd 2" gives "AbDisc
// 2"). Because the bracket rewrite sees only "Disc", "[CD 2]" becomes "[Disc 2]" and keeps its
// brackets.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlbumTitleRule,
    ::testing::Values(
        TitleCase{"vol_and_disc", "Best Of Vol. 2 [Disc 1]", "Best Of (Volume 2) (Disc 1)"},
        TitleCase{"cd", "Live CD 2", "Live Disc 2"}, TitleCase{"cd_lower", "cd 2", "Disc 2"},
        TitleCase{"cd_mixed", "Cd 2", "Disc 2"},
        TitleCase{"volume_word_stays", "Volume 2", "Volume 2"},
        TitleCase{"vol_no_dot", "vol 3", "(Volume 3)"},
        TitleCase{"vol_dot_no_blank", "Vol.3", "(Volume 3)"},
        TitleCase{"vol_upper", "VOL. 3", "(Volume 3)"},
        TitleCase{"bracket_lower", "[disc 1]", "(Disc 1)"},
        TitleCase{"bracket_cd_after_bracket_rule", "[CD 2]", "[Disc 2]"},
        TitleCase{"parenthesised_cd", "(CD 2)", "(Disc 2)"},
        TitleCase{"vol_then_bracket", "Vol 2 [Disc 1]", "(Volume 2) (Disc 1)"},
        TitleCase{"not_bound_to_word_start", "Abcd 2", "AbDisc 2"},
        TitleCase{"every_match", "CD 1 and CD 2", "Disc 1 and Disc 2"},
        TitleCase{"nothing_to_do", "Quiet Songs", "Quiet Songs"}, TitleCase{"empty", "", ""},
        TitleCase{"non_ascii_vol", "Chansons d\xe2\x80\x99\xc3\xa9t\xc3\xa9 Vol. 2",
                  "Chansons d\xe2\x80\x99\xc3\xa9t\xc3\xa9 (Volume 2)"},
        TitleCase{"non_ascii_cd", "\xe6\x9c\x80\xe9\xab\x98 CD 1",
                  "\xe6\x9c\x80\xe9\xab\x98 Disc 1"},
        TitleCase{"non_ascii_bracket", "\xd0\x9b\xd1\x83\xd1\x87\xd1\x88\xd0\xb5\xd0\xb5 [Disc 3]",
                  "\xd0\x9b\xd1\x83\xd1\x87\xd1\x88\xd0\xb5\xd0\xb5 (Disc 3)"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

TEST(Normalize, FlagWordFromPreferences) {
    // The preference switches map to bits as follows: title gives 0x01, the "and" rewrite sets
    // 0x02 for the album artist and 0x08 for the track artist, and the featuring cut sets 0x04 and
    // 0x10.
    EXPECT_EQ(MusicIDFlags::fromPreferences(false, false, false), 0u);
    EXPECT_EQ(MusicIDFlags::fromPreferences(true, false, false), 0x01u);
    EXPECT_EQ(MusicIDFlags::fromPreferences(false, true, false), 0x0Au);
    EXPECT_EQ(MusicIDFlags::fromPreferences(false, false, true), 0x14u);
    // 0x0A is 0x02 | 0x08, so both "and" flags come back true and the title and featuring flags
    // come back false.
    const NormalizeOptions options = NormalizeOptions::fromFlags(0x0A);
    EXPECT_FALSE(options.title);
    EXPECT_TRUE(options.albumArtistAnd);
    EXPECT_FALSE(options.albumArtistFeaturing);
    EXPECT_TRUE(options.trackArtistAnd);
    EXPECT_FALSE(options.trackArtistFeaturing);
}

TEST(Normalize, ValueStepsStoreAbsentKeysAsEmpty) {
    // The array ignores key case. AlbumTitleValue takes no switch and rewrites the title whenever
    // one is present.
    juce::StringPairArray values(true);
    values.set("AlbumTitle", "Live CD 2");
    ASSERT_TRUE(Normalize::AlbumTitleValue(values));
    // With both switches off, the artist steps still add their key, empty, when it is missing.
    ASSERT_TRUE(Normalize::AlbumArtistValue(values, false, false));
    ASSERT_TRUE(Normalize::TrackArtistValue(values, false, false));
    EXPECT_EQ(values["AlbumTitle"], "Live Disc 2");
    EXPECT_TRUE(values.containsKey("AlbumArtist"));
    EXPECT_TRUE(values.containsKey("TrackArtist"));
    EXPECT_EQ(values["AlbumArtist"], "");
}

TEST(Normalize, TrackUsesAlbumAndTrackArtistFlagsSeparately) {
    kvtest::EngineHome home;
    CMusicIDTrackResult track;
    track.setValue("AlbumTitle", "Hits Vol 1");
    track.setValue("AlbumArtist", "Kite & Stone");
    track.setValue("TrackArtist", "Nova featuring Rook & Kite");
    track.setValue("Genre_1", "Rock & Roll");

    // Only the album artist's "and" rewrite and the track artist's featuring cut are on. The track
    // artist keeps its "&" because its own "and" flag is off.
    NormalizeOptions options;
    options.albumArtistAnd = true;
    options.trackArtistFeaturing = true;
    ASSERT_TRUE(Normalize::Track(track, options));
    EXPECT_EQ(track.getValue("AlbumTitle"), "Hits Vol 1");  // title flag off
    EXPECT_EQ(track.getValue("AlbumArtist"), "Kite and Stone");
    EXPECT_EQ(track.getValue("TrackArtist"), "Nova");
    EXPECT_EQ(track.getValue("Genre_1"), "Rock & Roll");  // no flag touches other keys
    // The log line is checked by its exact text, which includes both the old and the new album
    // artist.
    EXPECT_EQ(home.logCount("Normalize::Artist: normalized artist \"Kite & Stone\" to \"Kite and "
                            "Stone\""),
              1);
}

TEST(Normalize, TrackWithFlagsOffGainsEmptyArtistKeys) {
    CMusicIDTrackResult track;
    track.setValue("TrackTitle", "One");
    ASSERT_TRUE(Normalize::Track(track, NormalizeOptions{}));
    // The three keys are TrackTitle plus the two artist keys that Track adds empty. AlbumTitle is
    // not added when it is missing.
    EXPECT_EQ(track.getValues().size(), 3);
    EXPECT_EQ(track.getValue("TrackTitle"), "One");
    EXPECT_FALSE(track.getValues().containsKey("AlbumTitle"));
    EXPECT_TRUE(track.getValues().containsKey("AlbumArtist"));
    EXPECT_TRUE(track.getValues().containsKey("TrackArtist"));
}

}  // namespace
