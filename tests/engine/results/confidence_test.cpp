// The confidence score and level of an album.
#include <gtest/gtest.h>

#include "engine/results/music_id_album_result.h"
#include "tests/engine/results/album_builder.h"
#include "tests/engine/support/engine_home.h"

namespace {

// Each row builds an album from the track counts and the genre, title and artist texts, and gives
// the expected score and level.
struct ConfidenceCase {
    const char* name;
    int all, mine, exact, fuzzy;
    const char* genre2;
    const char* title;
    const char* artist;
    int confidence;
    int level;
};
// Printing only the case name keeps failure messages short and matches the generated test names.
void PrintTo(const ConfidenceCase& c, std::ostream* os) {
    *os << c.name;
}

// An album of `all` tracks whose first `mine` are the user's: `exact` exact
// ones, then `fuzzy` fuzzy ones, then tracks without a match type.
std::unique_ptr<CMusicIDAlbumResult> scoredAlbum(const ConfidenceCase& c) {
    std::vector<kvtest::TrackShape> shapes;
    for (int n = 1; n <= c.all; ++n) {
        kvtest::TrackShape shape{n, ""};
        if (n <= c.mine) {
            shape.file = "/m/" + std::to_string(n) + ".mp3";
            // Files numbered above exact plus fuzzy but not above mine get KIVORO_MATCH_NONE. This
            // lets a row hold user files with no match type.
            shape.matchType =
                n <= c.exact ? KIVORO_MATCH_EXACT
                             : (n <= c.exact + c.fuzzy ? KIVORO_MATCH_FUZZY : KIVORO_MATCH_NONE);
        }
        shapes.push_back(shape);
    }
    auto album = kvtest::makeAlbum(c.artist, c.title, shapes);
    // Genre_2 is a separate album value, so makeAlbum does not set it and it is set here.
    album->setValue("Genre_2", c.genre2);
    return album;
}

class Confidence : public ::testing::TestWithParam<ConfidenceCase> {};

TEST_P(Confidence, Table) {
    kvtest::EngineHome home;
    const ConfidenceCase& c = GetParam();
    auto album = scoredAlbum(c);
    album->CalculateConfidence();
    EXPECT_EQ(album->getConfidence(), c.confidence);
    EXPECT_EQ(album->getLevel(), c.level);
}

// The rows show several effects. The three penalty values (classical genre, greatest hits title,
// various artists) take 10 off together and ignore case: 110 becomes 100 and -10 becomes -20.
// Scores of 14 and 15 fall on either side of the level 1/2 boundary. A single exact match among
// twelve tracks is forced down to level 1. An album with no user file scores 0 at level 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Confidence,
    ::testing::Values(
        ConfidenceCase{"all_exact", 10, 10, 10, 0, "", "Day", "Kite", 110, 2},
        ConfidenceCase{"single_exact", 1, 1, 1, 0, "", "Day", "Kite", 110, 2},
        // 7 of 10 in single precision scores 34, not 35; 3 of 10 scores 3.
        ConfidenceCase{"seven_of_ten_exact", 10, 10, 7, 3, "", "Day", "Kite", 72, 2},
        ConfidenceCase{"three_of_twelve", 12, 3, 3, 0, "", "Day", "Kite", 62, 2},
        ConfidenceCase{"one_exact_one_fuzzy_of_14", 14, 2, 1, 1, "", "Day", "Kite", 23, 2},
        ConfidenceCase{"one_of_twelve_forced_fuzzy", 12, 1, 1, 0, "", "Day", "Kite", 54, 1},
        ConfidenceCase{"all_fuzzy", 10, 10, 0, 10, "", "Day", "Kite", -10, 1},
        ConfidenceCase{"all_fuzzy_all_penalties", 10, 10, 0, 10, "Western Classical",
                       "The Greatest Hits", "Various Artists", -20, 1},
        ConfidenceCase{"penalty_case_insensitive", 10, 10, 10, 0, "CLASSICAL", "greatest HITS",
                       "VARIOUS", 100, 2},
        ConfidenceCase{"band_edge_fuzzy", 5, 5, 1, 4, "", "Day", "Kite", 14, 1},
        ConfidenceCase{"band_edge_exact", 6, 3, 1, 2, "", "Day", "Kite", 15, 2},
        ConfidenceCase{"no_match_type_counts_as_mine_only", 4, 4, 2, 0, "", "Day", "Kite", 60, 2},
        ConfidenceCase{"no_user_file", 5, 0, 0, 0, "", "Day", "Kite", 0, 0},
        ConfidenceCase{"no_track_at_all", 0, 0, 0, 0, "", "Day", "Kite", 0, 0}),
    [](const ::testing::TestParamInfo<ConfidenceCase>& info) { return info.param.name; });

TEST(Confidence, TrackWithoutMatchTypeIsLoggedAsAnError) {
    kvtest::EngineHome home;
    // Two user files with one exact match leave track 2 with KIVORO_MATCH_NONE. That track should
    // produce exactly one error line in the log.
    auto album = scoredAlbum({"", 2, 2, 1, 0, "", "Day", "Kite", 0, 0});
    album->CalculateConfidence();
    EXPECT_EQ(home.logCount("with KIVORO_MATCH_NONE.  This should never happen"), 1);
}

TEST(Confidence, SingleMatchAmongOwnTracksOnlyStaysExact) {
    // One of the user's files and no extra track: not forced down.
    auto album = scoredAlbum({"", 1, 1, 1, 0, "", "Day", "Kite", 0, 0});
    album->CalculateConfidence();
    // Compared with the one-of-twelve row, the single exact match keeps level 2 when the album has
    // no extra tracks.
    EXPECT_EQ(album->getLevel(), 2);
}

}  // namespace
