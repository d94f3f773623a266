/*
 * Checks that TrackIndexStore keeps each addTrack and addPosition call hidden until settle, that a
 * later entry for the same path or track id overwrites the earlier one while an empty persistent
 * id keeps the one stored before, that entries from an earlier pass are not dropped, and that many
 * tracks cost little more than their path bytes.
 */
#include "library/itunes_xml/track_index_store.h"

#include <gtest/gtest.h>

namespace {

using kv::itunes::TrackIndexStore;

TEST(TrackIndexStore, LaterEntriesOverwriteAndNothingIsRemoved) {
    TrackIndexStore store;
    store.addTrack("/m/b.mp3", 2, PersistentId{0, 0xB});
    store.addTrack("/m/a.mp3", 1, PersistentId{0, 0xA});
    store.addTrack("/m/c.mp3", 3, PersistentId{});
    store.addPosition(2, 1);
    store.addPosition(1, 2);
    EXPECT_FALSE(store.trackId("/m/a.mp3")) << "nothing is seen before settle";
    store.settle();
    EXPECT_EQ(store.trackId("/m/a.mp3"), 1);
    EXPECT_EQ(store.persistentId("/m/b.mp3")->low, 0xB);
    EXPECT_EQ(store.trackId("/m/c.mp3"), 3);
    EXPECT_FALSE(store.persistentId("/m/c.mp3")) << "a track without a persistent id";
    EXPECT_FALSE(store.trackId("/m/A.mp3")) << "paths match exactly";
    EXPECT_FALSE(store.trackId("/m/a.mp")) << "a prefix is no match";
    EXPECT_EQ(store.position(2), 1);

    // A second parse: changed ids, one path twice, a new track, fewer tracks.
    store.addTrack("/m/b.mp3", 20, PersistentId{});
    store.addTrack("/m/0.mp3", 5, PersistentId{0, 5});
    store.addTrack("/m/a.mp3", 10, PersistentId{1, 1});
    // Within one pass, id 10 with persistent id {1, 1} is followed by id 11 with an empty one: the
    // track id becomes 11 and the high part 1 survives.
    store.addTrack("/m/a.mp3", 11, PersistentId{});
    store.addPosition(1, 7);
    store.addPosition(1, 8);
    store.addPosition(9, 3);
    store.settle();
    // Four paths: a, b and 0 from this pass plus c, kept from the first; a counts once.
    EXPECT_EQ(store.trackCount(), 4u);
    EXPECT_EQ(store.trackId("/m/a.mp3"), 11) << "the later entry wins";
    EXPECT_EQ(store.persistentId("/m/a.mp3")->high, 1) << "a missing id keeps the one before";
    EXPECT_EQ(store.trackId("/m/b.mp3"), 20);
    EXPECT_EQ(store.persistentId("/m/b.mp3")->low, 0xB);
    EXPECT_EQ(store.trackId("/m/c.mp3"), 3) << "entries are never removed";
    EXPECT_EQ(store.persistentId("/m/0.mp3")->low, 5);
    EXPECT_EQ(store.position(1), 8);
    EXPECT_EQ(store.position(2), 1);
    EXPECT_EQ(store.position(9), 3);
    EXPECT_FALSE(store.position(4));
}

TEST(TrackIndexStore, ManyTracksTakeLittleMoreThanTheirPaths) {
    TrackIndexStore store;
    size_t pathBytes = 0;
    for (int i = 100000; i > 0; --i) {
        const std::string path =
            "/music/Artist " + std::to_string(i / 120) + "/" + std::to_string(i) + ".mp3";
        pathBytes += path.size();
        store.addTrack(path, i, PersistentId{i, i});
        // For i = 7 the path is "/music/Artist 0/7.mp3", as 7 / 120 is 0, and the position is
        // 100001 - 7 = 99994.
        store.addPosition(i, 100001 - i);
    }
    store.settle();
    EXPECT_EQ(store.trackId("/music/Artist 0/7.mp3"), 7);
    EXPECT_EQ(store.position(7), 99994);
    // Allows at most 28 bytes per track beyond the path text itself.
    EXPECT_LE(store.heapBytes(), pathBytes + 100000u * 28u);
}

}  // namespace
