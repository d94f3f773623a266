/*
 * Checks how album keys are built and kept. makeAlbumKey joins the title to one artist with an
 * underscore, using a non-empty track artist before the album artist. It writes "unknown" for an
 * empty part and turns spaces, double quotes, apostrophes, backslashes and slashes into
 * underscores. AlbumArtRequest works out its key on the first getKey and keeps it, and addFilename
 * drops exact repeats.
 */
#include <gtest/gtest.h>

#include "library/itunes_xml/album_art_request.h"

namespace {

// name becomes each case's test name through the lambda that ends the suite instantiation.
struct KeyCase {
    const char* name;
    const char* title;
    const char* albumArtist;
    const char* trackArtist;
    const char* key;
};

class MakeAlbumKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MakeAlbumKey, BuildsTheKey) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(makeAlbumKey(c.title, c.albumArtist, c.trackArtist).toStdString(), c.key);
}

// "Best Of" with "AC/DC" gives "Best_Of_AC_DC": the space and the slash each become one
// underscore, and "Various" is unused because the track artist is set.
INSTANTIATE_TEST_SUITE_P(Cases, MakeAlbumKey,
                         ::testing::Values(KeyCase{"track_artist_wins", "Best Of", "Various",
                                                   "AC/DC", "Best_Of_AC_DC"},
                                           KeyCase{"album_artist_without_track_artist", "Best Of",
                                                   "Various", "", "Best_Of_Various"},
                                           KeyCase{"all_empty", "", "", "", "unknown_unknown"},
                                           KeyCase{"every_replaced_character", "a b\"c'd\\e/f", "",
                                                   "x y", "a_b_c_d_e_f_x_y"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlbumArtRequest, KeyIsComputedOnceAndKept) {
    AlbumArtRequest request;
    request.albumTitle = "Blue Train";
    request.trackArtist = "John Coltrane";
    EXPECT_EQ(request.getKey().toStdString(), "Blue_Train_John_Coltrane");
    // The title changes after the first getKey, so a second call must return the stored key.
    request.albumTitle = "Changed";
    EXPECT_EQ(request.getKey().toStdString(), "Blue_Train_John_Coltrane");

    // A key passed to the constructor is returned as it is.
    AlbumArtRequest given("page-key", "T", "A", "B", "cover.jpg", 1);
    EXPECT_EQ(given.getKey().toStdString(), "page-key");
}

TEST(AlbumArtRequest, AddFilenameKeepsEachExactTextOnce) {
    AlbumArtRequest request;
    request.addFilename("/m/a.mp3");
    request.addFilename("/m/a.mp3");
    request.addFilename("/m/A.mp3");  // another text: kept
    // ASSERT rather than EXPECT, so a wrong count stops the test before filenames[1] is read.
    ASSERT_EQ(request.filenames.size(), 2);
    EXPECT_EQ(request.filenames[1].toStdString(), "/m/A.mp3");

    AlbumArtRequest copy;
    copy = request;
    EXPECT_EQ(copy.filenames, request.filenames);
}

TEST(AlbumArtRequest, TrackKeyUsesTheImportedRecordKeys) {
    juce::StringPairArray track;
    track.set("AlbumTitle", "Kind of Blue");
    track.set("AlbumArtist", "Miles Davis");
    track.set("TrackArtist", "");
    // The empty TrackArtist value falls back to AlbumArtist.
    EXPECT_EQ(makeTrackAlbumKey(track).toStdString(), "Kind_of_Blue_Miles_Davis");
}

}  // namespace
