// The album record: track slots and order, copies, keys and file digests.
#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include "engine/results/music_id_album_result.h"
#include "tests/engine/results/album_builder.h"
#include "tests/engine/support/engine_home.h"

namespace {

using kvtest::makeAlbum;
using kvtest::makeTrack;

// The tracks go in out of order with a gap at number 3. sortTracks puts the slots in order 1, 2,
// 4.
TEST(AlbumResult, SortGivesSlotsInTrackNumberOrderAcrossGaps) {
    auto album = makeAlbum("A", "T", {{4, "/m/4.mp3"}, {1, "/m/1.mp3"}, {2, ""}});
    ASSERT_EQ(album->getTrackCount(), 3);
    EXPECT_EQ(album->getTrack(0)->getValue("TrackNumber"), "1");
    EXPECT_EQ(album->getTrack(2)->getValue("TrackNumber"), "4");
    // getTrackByNumber takes a 1-based slot position, not a track number, so position 3 holds
    // track 4 and position 4 is past the end.
    ASSERT_NE(album->getTrackByNumber(3), nullptr);
    EXPECT_EQ(album->getTrackByNumber(3)->getValue("TrackNumber"), "4");
    EXPECT_EQ(album->getTrackByNumber(4), nullptr);
    // getTrack is 0-based and returns null for any index outside the slots, including negative
    // ones.
    EXPECT_EQ(album->getTrack(3), nullptr);
    EXPECT_EQ(album->getTrack(-1), nullptr);
}

// Only the leading digits are compared. No digits counts as 0, "07" equals "7", and anything after
// the digits (such as "/12" or a letter) is ignored.
TEST(AlbumResult, TrackNumbersCompareByLeadingDigits) {
    CMusicIDTrackResult a, b;
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"2", "10", -1}, {"07", "7", 0}, {"3/12", "4", -1},
                 {"x", "0", 0},   {"", "1", -1},  {"12b", "12a", 0}};
    for (const auto& c : cases) {
        a.setValue("TrackNumber", c.a);
        b.setValue("TrackNumber", c.b);
        EXPECT_EQ(CMusicIDAlbumResult::compareTrackNumbers(a, b), c.expected) << c.a << " " << c.b;
    }
}

// The sequence checks these rules. An extra track gives up its slot to a file without being
// recorded as displaced. Each file that loses a slot is recorded in the order it was displaced,
// and the holder of every earlier displaced file is updated to the slot's latest file.
TEST(AlbumResult, SetTrackReplacesTheTrackInItsSlotAndKeepsTheFileItDisplaced) {
    CMusicIDAlbumResult album;
    album.setTrack(1, makeTrack({1, "/m/a.mp3"}));
    album.setTrack(2, makeTrack({2, ""}));
    album.setTrack(2, makeTrack({2, "/m/c.mp3"}));  // an extra track gives way to a file
    album.setTrack(1, makeTrack({1, "/m/b.mp3"}));
    album.setTrack(1, makeTrack({1, "/m/d.mp3"}));
    ASSERT_EQ(album.getTrackCount(), 2);
    EXPECT_EQ(album.getTrackByNumber(1)->getValue("Filename"), "/m/d.mp3");
    // Each file that lost the track is the same recording as the file on it now.
    const auto displaced = album.getDisplacedFiles();
    ASSERT_EQ(displaced.size(), 2u);
    EXPECT_EQ(displaced[0].file, "/m/a.mp3");
    EXPECT_EQ(displaced[0].heldBy, "/m/d.mp3");
    EXPECT_EQ(displaced[1].file, "/m/b.mp3");
    EXPECT_EQ(displaced[1].heldBy, "/m/d.mp3");

    CMusicIDAlbumResult copy;
    // CopyFrom carries the displaced-file list over, in the same order.
    ASSERT_TRUE(copy.CopyFrom(album));
    ASSERT_EQ(copy.getDisplacedFiles().size(), 2u);
    EXPECT_EQ(copy.getDisplacedFiles()[1].file, "/m/b.mp3");
}

// Files that land on one track, in the order the answer brings them: the
// stronger match keeps the track whatever the order, and the other file is
// displaced with the reason that is true of the two.
TEST(AlbumResult, TheStrongerMatchKeepsATrackTwoFilesLandOn) {
    using Why = CMusicIDAlbumResult::Displacement;
    // Passing kNotMeasured as the bit error rate means the file's sound was not compared.
    constexpr double kUnmeasured = CMusicIDAlbumResult::kNotMeasured;
    struct File {
        const char* path;
        int matchType;
        double bitErrorRate;
    };
    // The two exact matches differ only in bit error rate. The lower rate (0.02) counts as the
    // closer match.
    const File sound{"/m/sound.mp3", KIVORO_MATCH_EXACT, 0.08};
    const File closer{"/m/closer.mp3", KIVORO_MATCH_EXACT, 0.02};
    const File tags{"/m/tags.mp3", KIVORO_MATCH_FUZZY, kUnmeasured};
    const File otherTags{"/m/other-tags.mp3", KIVORO_MATCH_FUZZY, kUnmeasured};
    const File unmeasured{"/m/unmeasured.mp3", KIVORO_MATCH_EXACT, kUnmeasured};
    const struct {
        const char* name;
        File first, second;
        const char* holder;
        Why why;
    } cases[] = {
        {"sound, then tags", sound, tags, "/m/sound.mp3", Why::CloserMatch},
        {"tags, then sound", tags, sound, "/m/sound.mp3", Why::CloserMatch},
        {"closer by sound first", closer, sound, "/m/closer.mp3", Why::SameRecording},
        {"closer by sound later", sound, closer, "/m/closer.mp3", Why::SameRecording},
        // Nothing to tell them apart: the later file, as ever.
        {"by sound, not measured", sound, unmeasured, "/m/unmeasured.mp3", Why::SameRecording},
        {"both by tags", tags, otherTags, "/m/other-tags.mp3", Why::SameTags},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMusicIDAlbumResult album;
        // The slot starts with an extra track so that both files replace a real album track. The
        // extra track itself is never counted as displaced.
        album.setTrack(2, makeTrack({2, ""}));
        for (const File& file : {c.first, c.second})
            album.setTrack(2, makeTrack({2, file.path, file.matchType}), file.bitErrorRate);
        ASSERT_EQ(album.getTrackCount(), 1);
        EXPECT_EQ(album.getTrackByNumber(2)->getValue("Filename"), c.holder);
        const auto displaced = album.getDisplacedFiles();
        ASSERT_EQ(displaced.size(), 1u);
        // The displaced file is whichever of the two files did not end up holding the track.
        EXPECT_EQ(displaced[0].file,
                  juce::String(c.holder) == c.first.path ? c.second.path : c.first.path);
        EXPECT_EQ(displaced[0].heldBy, c.holder);
        EXPECT_EQ(displaced[0].why, c.why);
    }
}

TEST(AlbumResult, FilesATrackHolderDisplacedGiveWayToTheFileThatTakesItWithTheirOwnReason) {
    using Why = CMusicIDAlbumResult::Displacement;
    CMusicIDAlbumResult album;
    album.setTrack(1, makeTrack({1, "/m/tags-a.mp3", KIVORO_MATCH_FUZZY}));
    album.setTrack(1, makeTrack({1, "/m/tags-b.mp3", KIVORO_MATCH_FUZZY}));
    // This exact match outranks both fuzzy files. Each of them, tags-a included, now records
    // CloserMatch against this new holder rather than its earlier reason.
    album.setTrack(1, makeTrack({1, "/m/far.mp3", KIVORO_MATCH_EXACT}), 0.2);
    // A lower bit error rate than 0.2 wins, so far.mp3 is displaced as SameRecording and the two
    // fuzzy files keep CloserMatch.
    album.setTrack(1, makeTrack({1, "/m/near.mp3", KIVORO_MATCH_EXACT}), 0.05);
    // An extra track never takes a slot that a file holds.
    album.setTrack(1, makeTrack({1, ""}));  // an album track that is none of the files
    EXPECT_EQ(album.getTrackByNumber(1)->getValue("Filename"), "/m/near.mp3");
    const auto displaced = album.getDisplacedFiles();
    ASSERT_EQ(displaced.size(), 3u);
    EXPECT_EQ(displaced[0].file, "/m/tags-a.mp3");
    EXPECT_EQ(displaced[0].why, Why::CloserMatch);
    EXPECT_EQ(displaced[1].file, "/m/tags-b.mp3");
    EXPECT_EQ(displaced[1].why, Why::CloserMatch);
    EXPECT_EQ(displaced[2].file, "/m/far.mp3");
    EXPECT_EQ(displaced[2].why, Why::SameRecording);
    for (const auto& file : displaced) EXPECT_EQ(file.heldBy, "/m/near.mp3") << file.file;

    // A copy still knows how close its files came.
    CMusicIDAlbumResult copy;
    ASSERT_TRUE(copy.CopyFrom(album));
    // The rate 0.1 loses to the copied holder's 0.05, which shows that the copy keeps the holder's
    // bit error rate along with its file.
    copy.setTrack(1, makeTrack({1, "/m/later.mp3", KIVORO_MATCH_EXACT}), 0.1);
    EXPECT_EQ(copy.getTrackByNumber(1)->getValue("Filename"), "/m/near.mp3");
}

TEST(AlbumResult, CopyIsDeepAndKeepsScoreAndSlots) {
    auto source = makeAlbum("Kite", "Day", {{1, "/m/1.mp3"}, {2, ""}, {3, "/m/3.mp3"}});
    source->CalculateConfidence();
    CMusicIDAlbumResult copy;
    // This track sits in the copy before CopyFrom and is gone afterwards, so CopyFrom replaces the
    // old tracks instead of merging with them.
    copy.setTrack(9, makeTrack({9, "/old.mp3"}));
    ASSERT_TRUE(copy.CopyFrom(*source));
    EXPECT_EQ(copy.getValue("AlbumArtist"), "Kite");
    EXPECT_EQ(copy.getLevel(), source->getLevel());
    EXPECT_EQ(copy.getConfidence(), source->getConfidence());
    ASSERT_EQ(copy.getTrackCount(), 3);
    // Different pointers show that the tracks were copied, not shared.
    EXPECT_NE(copy.getTrack(0), source->getTrack(0));
    EXPECT_EQ(copy.getTrackByNumber(3)->getValue("Filename"), "/m/3.mp3");
    EXPECT_EQ(copy.getTrackByNumber(9), nullptr);
    source.reset();  // the copy owns its own tracks
    EXPECT_EQ(copy.getTrackByNumber(1)->getValue("Filename"), "/m/1.mp3");
}

TEST(AlbumResult, CopyOntoItselfKeepsItsTracks) {
    auto album = makeAlbum("Kite", "Day", {{1, "/m/1.mp3"}, {2, "/m/2.mp3"}});
    // Copying an album onto itself must not clear its tracks before reading them.
    ASSERT_TRUE(album->CopyFrom(*album));
    ASSERT_EQ(album->getTrackCount(), 2);
    EXPECT_EQ(album->getTrackByNumber(2)->getValue("Filename"), "/m/2.mp3");
}

TEST(AlbumResult, KeyIgnoresAndAndGuestMarkersButNotCase) {
    // Each key is built from a one-track album with DiskNumber 1 and DisksInSet 2, and getAlbumKey
    // must report success.
    auto key = [](const char* artist, const char* title) {
        auto album = makeAlbum(artist, title, {{1, "/m/1.mp3"}});
        album->setValue("DiskNumber", "1");
        album->setValue("DisksInSet", "2");
        juce::String k = "unset";
        EXPECT_TRUE(album->getAlbumKey(k));
        return k;
    };
    // The key is built from normalised values, so "&" matches "and", a featuring guest is dropped,
    // and "Vol. 2" matches "(Volume 2)". Letter case still counts.
    EXPECT_EQ(key("Kite & Stone", "Day"), key("Kite and Stone", "Day"));
    EXPECT_EQ(key("Nova featuring Rook", "Day"), key("Nova", "Day"));
    EXPECT_EQ(key("Nova", "Best Vol. 2"), key("Nova", "Best (Volume 2)"));
    EXPECT_NE(key("Nova", "Day"), key("Nova", "day"));
    // Artist and title are joined without a separator and followed by "121" for this album's
    // values.
    EXPECT_EQ(key("Nova", "Day"), "NovaDay121");

    auto a = makeAlbum("Kite & Stone", "Day", {{1, "/m/1.mp3"}});
    auto b = makeAlbum("Kite and Stone", "Day", {{1, "/m/2.mp3"}});
    bool same = false;
    // isSameAlbum compares the two keys without rewriting either album's stored values.
    ASSERT_TRUE(a->isSameAlbum(same, *b));
    EXPECT_TRUE(same);
    EXPECT_EQ(a->getValue("AlbumArtist"), "Kite & Stone");  // the album's values are kept
}

TEST(AlbumResult, FilesDigestCoversUserFilesInOrder) {
    auto album = makeAlbum("A", "T", {{1, "/m/a.mp3"}, {2, ""}, {3, "/m/b.mp3"}});
    juce::String digest;
    album->getFilesDigest(digest);
    // The digest is MD5 over the file paths joined with no separator, in slot order. Extra tracks
    // are skipped, and the result is 32 lowercase hex digits.
    EXPECT_EQ(digest, juce::MD5(juce::String("/m/a.mp3/m/b.mp3").toUTF8()).toHexString());
    EXPECT_EQ(digest.length(), 32);

    auto reordered = makeAlbum("A", "T", {{1, "/m/b.mp3"}, {3, "/m/a.mp3"}});
    juce::String other;
    reordered->getFilesDigest(other);
    // Swapping which track holds which file changes the digest, so order matters.
    EXPECT_NE(digest, other);

    CMusicIDAlbumResult empty;
    empty.getFilesDigest(other);
    // An album with no tracks still yields this fixed digest rather than an empty string.
    EXPECT_EQ(other, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(AlbumResult, FilesDigestTakesLatinOneAsOneByteAndIsStableBeyondIt) {
    // "é" (U+00E9) enters as the single byte 0xE9.
    auto latin = makeAlbum("A", "T", {{1, "/m/\xc3\xa9.mp3"}});
    juce::String digest;
    latin->getFilesDigest(digest);
    const char bytes[] = {'/', 'm', '/', '\xe9', '.', 'm', 'p', '3'};
    EXPECT_EQ(digest, juce::MD5(bytes, sizeof bytes).toHexString());

    // Beyond Latin-1 only stability is checked: the same path gives the same digest, and a path
    // differing in one character gives a different one.
    auto wide = makeAlbum("A", "T", {{1, "/m/\xe6\x9c\x80.mp3"}});
    auto wideAgain = makeAlbum("A", "T", {{1, "/m/\xe6\x9c\x80.mp3"}});
    auto otherWide = makeAlbum("A", "T", {{1, "/m/\xe6\x9c\x81.mp3"}});
    juce::String a, b, c;
    wide->getFilesDigest(a);
    wideAgain->getFilesDigest(b);
    otherWide->getFilesDigest(c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(AlbumResult, NormalizeAppliesFlagsToAlbumAndEveryTrack) {
    auto album = makeAlbum("Kite & Stone feat Rook", "Live CD 2", {{1, "/m/1.mp3"}, {2, ""}});
    for (int i = 0; i < album->getTrackCount(); ++i) {
        album->getTrack(i)->setValue("AlbumArtist", "Kite & Stone feat Rook");
        album->getTrack(i)->setValue("AlbumTitle", "Live CD 2");
        album->getTrack(i)->setValue("TrackArtist", "Nova featuring Rook");
    }
    // These flags turn on the title rewrite, both album artist rewrites and the track artist
    // featuring cut. They apply to the album's own values and to every track, extra tracks
    // included.
    ASSERT_TRUE(album->Normalize(NormalizeOptions::fromFlags(0x01 | 0x02 | 0x04 | 0x10)));
    EXPECT_EQ(album->getValue("AlbumArtist"), "Kite and Stone");
    EXPECT_EQ(album->getValue("AlbumTitle"), "Live Disc 2");
    for (int i = 0; i < album->getTrackCount(); ++i) {
        EXPECT_EQ(album->getTrack(i)->getValue("AlbumArtist"), "Kite and Stone");
        EXPECT_EQ(album->getTrack(i)->getValue("AlbumTitle"), "Live Disc 2");
        EXPECT_EQ(album->getTrack(i)->getValue("TrackArtist"), "Nova");
    }
}

TEST(AlbumResult, NormalizeWithFlagsOffKeepsValues) {
    auto album = makeAlbum("Kite & Stone", "Live CD 2", {{1, "/m/1.mp3"}});
    ASSERT_TRUE(album->Normalize(NormalizeOptions{}));
    EXPECT_EQ(album->getValue("AlbumArtist"), "Kite & Stone");
    EXPECT_EQ(album->getValue("AlbumTitle"), "Live CD 2");
    // Even with every flag off, normalising still adds the artist keys to each track.
    EXPECT_TRUE(album->getTrack(0)->getValues().containsKey("TrackArtist"));
}

}  // namespace
