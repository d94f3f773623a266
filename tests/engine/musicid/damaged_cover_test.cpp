// Files whose embedded cover is damaged, read for an identification as the
// SDK asks for their tags: through the program's metadata reader (the
// QuickTime reader for M4A, the ID3 reader for MP3) into the metadata
// callback. The tags are taken; the cover is judged without harm.
#include <gtest/gtest.h>

#include "engine/musicid/music_id_callbacks.h"
#include "library/media/media_readers.h"
#include "library/quicktime/kivoro_qt_readers.h"
#include "tests/engine/musicid/identification_library.h"
#include "tests/engine/support/engine_home.h"
#include "tests/library/media/damaged_cover_files.h"
#include "tests/platform/player/media_probe.h"

namespace {

TEST(DamagedCovers, TheTagsAreReadAndTheCoverIsJudgedWithoutHarm) {
    kvtest::EngineHome home;
    kv::quicktime::installReaders();
    const std::string wav = home.file("tone.wav");
    ASSERT_TRUE(kvtest::writeMelody(wav, 31, 3.0));

    int number = 0;
    for (const kvtest::DamagedCoverCase& kind : kvtest::damagedCoverCases()) {
        SCOPED_TRACE(kind.name);
        ++number;
        const kvtest::CoverFixtureTags tags{std::string("Title of ") + kind.name, "Cover Artist",
                                            "Cover Album", std::to_string(number)};
        const std::string path = home.file(std::string(kind.name) + "." + kind.container);
        ASSERT_EQ(kvtest::writeDamagedCoverFile(wav, path, kind, tags), "");
        // Other programs still read the file.
        ASSERT_EQ(kvtest::probeTags(path)["title"], tags.title);

        const int refused = home.logCount("unable to create juce image");
        CMusicID_ReadMetaData values;
        bool aborted = true;
        ASSERT_TRUE(kv::media::metaDataManager().ReadMetaData(juce::String(path), values, nullptr,
                                                              &aborted));
        EXPECT_FALSE(aborted);
        EXPECT_EQ(values.getValue("TrackTitle").toStdString(), tags.title);
        EXPECT_EQ(values.getValue("TrackArtist").toStdString(), tags.artist);
        EXPECT_EQ(values.getValue("AlbumTitle").toStdString(), tags.album);
        EXPECT_EQ(values.getValue("TrackNumber").toStdString(), tags.track);
        // Only the QuickTime reader hands pictures on; the damaged one is
        // refused by name.
        const bool handsPictures = std::string(kind.container) == "m4a";
        EXPECT_EQ(home.logCount("unable to create juce image"), refused + (handsPictures ? 1 : 0));

        // The same file with its cover whole: the cover is taken for one.
        const int taken = home.logCount("created juce image");
        ASSERT_EQ(kvtest::writeDamagedCoverFile(wav, path, kind, tags, false), "");
        CMusicID_ReadMetaData whole;
        ASSERT_TRUE(kv::media::metaDataManager().ReadMetaData(juce::String(path), whole, nullptr,
                                                              &aborted));
        EXPECT_EQ(whole.getValue("TrackTitle").toStdString(), tags.title);
        EXPECT_EQ(home.logCount("created juce image"), taken + (handsPictures ? 1 : 0));
    }
}

}  // namespace
