// Merging album results and placing new albums among the matched ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/results/music_id_album_list.h"
#include "engine/results/music_id_util.h"
#include "tests/engine/results/album_builder.h"
#include "tests/engine/support/engine_home.h"

namespace {

using kvtest::albumTracks;
using kvtest::makeAlbum;

// Scores the album before it is added, so getConfidence and getLevel have values to compare after
// a merge. It hands back the same album so the result can go straight into AddAlbumToArray.
std::unique_ptr<CMusicIDAlbumResult> scored(std::unique_ptr<CMusicIDAlbumResult> album) {
    album->CalculateConfidence();
    return album;
}

// Reads the album's files digest through its out-parameter, so a test can compare it with the
// oldDigest that AddAlbumToArray reports when it merges into an existing album.
juce::String digestOf(const CMusicIDAlbumResult& album) {
    juce::String digest;
    album.getFilesDigest(digest);
    return digest;
}

// The first add into an empty list takes ownership (the pointer becomes null), places the album at
// index 0 and clears oldDigest. The second album's first argument differs only by "&" against
// "and". It fills slots 5 to 7, merges into album 0, and reports the digest album 0 had before the
// merge.
TEST(Merge, ResultsForOtherSlotsJoinOneAlbumAndRescore) {
    kvtest::EngineHome home;
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite & Stone", "Day", albumTracks(10, {1, 2})));
    const juce::String firstDigest = digestOf(*first);
    const int firstConfidence = first->getConfidence();
    int index = -1;
    // Seeded non-empty so the check below proves that the first add clears it.
    juce::String oldDigest = "unset";
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(oldDigest, "");

    auto second = scored(makeAlbum("Kite and Stone", "Day", albumTracks(10, {5, 6, 7})));
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(oldDigest, firstDigest);
    ASSERT_EQ(albums.size(), 1);

    const CMusicIDAlbumResult& merged = *albums.get(0);
    // Each filled slot keeps its own file, /music/<n>.mp3 under albumTracks' default folder,
    // whichever album brought it.
    for (int n : {1, 2, 5, 6, 7}) {
        ASSERT_FALSE(merged.getTrackByNumber(n)->isExtra()) << n;
        EXPECT_EQ(merged.getTrackByNumber(n)->getValue("Filename"),
                  "/music/" + juce::String(n) + ".mp3");
    }
    // Slot 3 was filled in neither album, so it stays an extra.
    EXPECT_TRUE(merged.getTrackByNumber(3)->isExtra());
    // The merged album is rescored: its confidence rises above the first album's and its level
    // reads 2.
    EXPECT_GT(merged.getConfidence(), firstConfidence);
    EXPECT_EQ(merged.getLevel(), 2);
}

TEST(Merge, AMergedAlbumKeepsTheFilesTheOtherHadDisplaced) {
    kvtest::EngineHome home;
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite", "Day", albumTracks(4, {1})));
    auto second = scored(makeAlbum("Kite", "Day", albumTracks(4, {2})));
    // Replacing slot 2 with another file records /music/2.mp3 as displaced inside the second
    // album, held by /rips/2.mp3.
    second->setTrack(2, kvtest::makeTrack({2, "/rips/2.mp3"}));  // a second rip of track 2
    int index = -1;
    juce::String oldDigest;
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    ASSERT_EQ(albums.size(), 1);
    // The displaced record survives the merge, even though the album that made it was consumed.
    const auto displaced = albums.get(0)->getDisplacedFiles();
    ASSERT_EQ(displaced.size(), 1u);
    EXPECT_EQ(displaced[0].file, "/music/2.mp3");
    EXPECT_EQ(displaced[0].heldBy, "/rips/2.mp3");
    EXPECT_EQ(albums.get(0)->getTrackByNumber(2)->getValue("Filename"), "/rips/2.mp3");
}

// Slot 1 is filled in both albums by different files (/a/1.mp3 and /b/1.mp3), so the second cannot
// join the first. It is appended at index 1, and oldDigest stays empty because no album was
// replaced.
TEST(Merge, SameSlotWithAnotherFileKeepsBothAlbums) {
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite", "Day", albumTracks(4, {1}, "/a/")));
    auto second = scored(makeAlbum("Kite", "Day", albumTracks(4, {1, 2}, "/b/")));
    int index = -1;
    juce::String oldDigest;
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(oldDigest, "");
    ASSERT_EQ(albums.size(), 2);
    EXPECT_EQ(albums.get(0)->getTrackByNumber(1)->getValue("Filename"), "/a/1.mp3");
    EXPECT_TRUE(albums.get(0)->getTrackByNumber(2)->isExtra());  // nothing merged
    EXPECT_EQ(albums.get(1)->getTrackByNumber(2)->getValue("Filename"), "/b/2.mp3");
}

// Slot 3 alone would merge, but slot 4 conflicts. The kept album is then rolled back whole, so
// slot 3 is again an extra with no filename, and both albums drop from level 2 to 1.
TEST(Merge, TrackConflictLeavesTheKeptAlbumWhollyUnmergedAndBothFuzzy) {
    kvtest::EngineHome home;
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite", "Day", albumTracks(4, {1, 2})));
    ASSERT_EQ(first->getLevel(), 2);
    // Slot 3 merges, slot 4 then conflicts on its title.
    auto shapes = albumTracks(4, {3, 4});
    // shapes is indexed from zero, so shapes[3] is track 4.
    shapes[3].title = "Another Song";
    auto second = scored(makeAlbum("Kite", "Day", shapes));
    int index = -1;
    juce::String oldDigest;
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(oldDigest, "");
    ASSERT_EQ(albums.size(), 2);

    const CMusicIDAlbumResult& kept = *albums.get(0);
    EXPECT_TRUE(kept.getTrackByNumber(3)->isExtra());
    EXPECT_EQ(kept.getTrackByNumber(3)->getValue("Filename"), "");
    EXPECT_TRUE(kept.getTrackByNumber(4)->isExtra());
    EXPECT_FALSE(kept.getTrackByNumber(2)->isExtra());
    EXPECT_EQ(kept.getLevel(), 1);
    EXPECT_EQ(albums.get(1)->getLevel(), 1);
    // The conflict message must be logged exactly once for this single add.
    EXPECT_EQ(home.logCount("conflict between album 0 and the new album...keeping both around"), 1);
}

// Both albums hold /music/1.mp3 in slot 1 but under different titles. The add returns false and
// leaves the list, index, oldDigest and the caller's album as they were.
TEST(Merge, SameFileWithOtherValuesFailsAndChangesNothing) {
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite", "Day", albumTracks(3, {1})));
    auto shapes = albumTracks(3, {1, 2});
    shapes[0].title = "Renamed";
    auto second = scored(makeAlbum("Kite", "Day", shapes));
    int index = -1;
    juce::String oldDigest;
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    // Set to a value no add would produce, so the test can show that a failed add leaves index
    // alone.
    index = -7;
    EXPECT_FALSE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    EXPECT_NE(second, nullptr);  // still the caller's
    EXPECT_EQ(index, -7);
    EXPECT_EQ(oldDigest, "");
    ASSERT_EQ(albums.size(), 1);
    // Slot 2 of the refused album was not copied in.
    EXPECT_TRUE(albums.get(0)->getTrackByNumber(2)->isExtra());
}

// Slot 1 holds the same file with equal values in both albums, which is no conflict, so slot 3 of
// the second album joins album 0.
TEST(Merge, SameFileSameValuesMergesTheRest) {
    CMusicIDAlbumList albums;
    auto first = scored(makeAlbum("Kite", "Day", albumTracks(3, {1})));
    auto second = scored(makeAlbum("Kite", "Day", albumTracks(3, {1, 3})));
    int index = -1;
    juce::String oldDigest;
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, first, index, oldDigest));
    ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, second, index, oldDigest));
    ASSERT_EQ(albums.size(), 1);
    EXPECT_EQ(albums.get(0)->getTrackByNumber(3)->getValue("Filename"), "/music/3.mp3");
}

// Both out-flags start true so the test proves MergeFrom writes them; merging into itself
// succeeds, reports neither conflict nor duplicate, and keeps all 3 tracks.
TEST(Merge, AlbumIntoItselfChangesNothing) {
    auto album = scored(makeAlbum("Kite", "Day", albumTracks(3, {1})));
    bool conflict = true, duplicate = true;
    ASSERT_TRUE(album->MergeFrom(*album, conflict, duplicate));
    EXPECT_FALSE(conflict);
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(album->getTrackCount(), 3);
}

// "Day" and "day" differ only in case, yet the third album is appended at index 2 rather than
// merged into the first.
TEST(Merge, DifferentAlbumsAreAppendedInOrder) {
    CMusicIDAlbumList albums;
    const char* titles[] = {"Day", "Night", "day"};
    for (int i = 0; i < 3; ++i) {
        auto album = scored(makeAlbum("Kite", titles[i], albumTracks(3, {1})));
        int index = -1;
        juce::String oldDigest;
        ASSERT_TRUE(MusicIDUtil::AddAlbumToArray(albums, album, index, oldDigest));
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(albums.size(), 3);
    EXPECT_EQ(albums.get(2)->getValue("AlbumTitle"), "day");
    // An index past the end yields null rather than failing.
    EXPECT_EQ(albums.get(3), nullptr);
    // Removing index 1 shifts the later album down, so "day" moves from 2 to 1.
    EXPECT_TRUE(albums.remove(1));
    EXPECT_EQ(albums.get(1)->getValue("AlbumTitle"), "day");
    // Removing an index that does not exist returns false.
    EXPECT_FALSE(albums.remove(5));
}

}  // namespace

namespace {

// Four writers append 200 albums each while one reader walks the list up to the size it last read,
// expecting an album and a key at each index. At the end all 800 are present and each has a key.
TEST(AlbumList, FourThreadsAppendWhileOneReads) {
    CMusicIDAlbumList albums;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int count = albums.size();
            for (int i = 0; i < count; ++i) {
                const CMusicIDAlbumResult* album = albums.get(i);
                // seen counts reads that found both an album and its key; the writers wait on it
                // halfway through.
                if (album != nullptr && albums.keyAt(i).has_value()) ++seen;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&albums, &seen, t] {
            for (int i = 0; i < kEach; ++i) {
                // Halfway, each writer waits until the reader has read
                // albums: reads then happen while appends go on, however
                // the threads are scheduled.
                while (i == kEach / 2 && seen.load() == 0) std::this_thread::yield();
                // Names combine writer and step, for example "Artist 2" and "Album 37", so no two
                // appends describe the same album.
                albums.append(makeAlbum("Artist " + std::to_string(t), "Album " + std::to_string(i),
                                        albumTracks(2, {1})));
            }
        });
    for (std::thread& writer : writers) writer.join();
    // Set only after every writer has joined, so the reader keeps reading for the whole append
    // phase.
    done = true;
    reader.join();
    // 4 writers × 200 appends = 800 albums, none lost to the concurrent appends.
    ASSERT_EQ(albums.size(), kThreads * kEach);
    for (int i = 0; i < albums.size(); ++i) ASSERT_TRUE(albums.keyAt(i).has_value());
    // Because every writer waits at i = 100 until seen is non-zero, this holds on any schedule.
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
