// The track iterator over the stand-in player: mixed track kinds, positions,
// persistent ids, cursor writes, tag comments and empty playlists.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "library/player/itunes_iterator_win.h"
#include "tests/library/player/player_test_support.h"

namespace {

using kvtest::PlayerHome;

// The true argument makes the record's keys compare without regard to case, so
// record["TrackTitle"] finds the key whatever spelling the iterator wrote.
juce::StringPairArray emptyRecord() {
    return juce::StringPairArray(true);
}

// A result holding only a title. This is the smallest write the tests send, and it is what the
// put_Name call counts below measure.
CMusicIDTrackResult titled(const char* title) {
    CMusicIDTrackResult result;
    result.setValue("TrackTitle", title);
    return result;
}

// Splits the stored 64-bit id into its high and then low 32-bit halves. Each half goes through
// uint32 first, so a set top bit survives as a negative int32; for example 0x0000000100000002
// gives {1, 2}.
PersistentId persistentIdOf(const kv::player::StoredTrack& track) {
    return PersistentId{
        static_cast<std::int32_t>(static_cast<std::uint32_t>(track.persistentId >> 32)),
        static_cast<std::int32_t>(static_cast<std::uint32_t>(track.persistentId))};
}

// Positions 1 to 3 hold a file track, a stream and a file track.
class MixedLibrary : public ::testing::Test {
protected:
    // The default version passes both the persistent-id and album-artist gates, and subclasses
    // pass older or unreadable version text instead. Tracks are added before connect(), and first
    // and third keep the player's ids so tests can look the stored tracks up afterwards.
    explicit MixedLibrary(const std::string& version = "8.2.0.23") : home(version) {
        first = home.addFileTrack(home.file("m/one.mp3"), "One");
        // The URL track sits at position 2 and its id is not kept. It is the non-file track that
        // the steps and position reads are expected to pass over.
        home.addUrlTrack("http://radio.example/stream", "Stream");
        third = home.addFileTrack(home.file("m/three.mp3"), "Three");
        player = home.connect();
        iterator.reset(player->CreateLibraryIterator());
    }

    PlayerHome home;
    std::int32_t first = 0;
    std::int32_t third = 0;
    CKivoroClientPlayerPtr player;
    CKivoroPlayerIteratorPtr iterator;
};

// GetCount includes the stream (3). The index starts at 0, before any track. Each step stops at
// the next file track, so the second step jumps from 1 to 3; a failed step leaves the index at 3.
TEST_F(MixedLibrary, NextStepsVisitOnlyFileTracks) {
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->GetCount(), 3);
    EXPECT_EQ(iterator->GetIndex(), 0);
    juce::String filename;
    ASSERT_TRUE(iterator->GetNextFilename(filename));
    EXPECT_EQ(filename, juce::String(home.file("m/one.mp3")));
    EXPECT_EQ(iterator->GetIndex(), 1);
    auto record = emptyRecord();
    ASSERT_TRUE(iterator->GetNextMediaInfo(record));
    EXPECT_EQ(record["TrackTitle"], "Three");
    EXPECT_EQ(iterator->GetIndex(), 3);
    EXPECT_FALSE(iterator->GetNextFilename(filename));
    EXPECT_EQ(iterator->GetIndex(), 3);
    // The cursor reads the last track reached.
    ASSERT_TRUE(iterator->GetFilename(filename));
    EXPECT_EQ(filename, juce::String(home.file("m/three.mp3")));
}

// Each artwork step fills exactly two keys. AlbumArt is the artwork count as text, "0" for these
// tracks, and the stream is skipped as in the other steps.
TEST_F(MixedLibrary, ArtworkStepsReadOnlyFileAndCount) {
    auto record = emptyRecord();
    ASSERT_TRUE(iterator->GetNextArtworkInfo(record));
    EXPECT_EQ(record.size(), 2);
    EXPECT_EQ(record["Filename"], juce::String(home.file("m/one.mp3")));
    EXPECT_EQ(record["AlbumArt"], "0");
    ASSERT_TRUE(iterator->GetNextArtworkInfo(record));
    EXPECT_EQ(record["Filename"], juce::String(home.file("m/three.mp3")));
    EXPECT_FALSE(iterator->GetNextArtworkInfo(record));
}

// Positions run from 1 to GetCount. The stream at 2, position 4 past the end, and position 0 all
// answer false, and a failed read leaves the record and the filename as the caller gave them.
TEST_F(MixedLibrary, AStreamPositionReadsAsNothing) {
    auto record = emptyRecord();
    record.set("TrackTitle", "untouched");
    EXPECT_FALSE(iterator->GetMediaInfo(2, record));
    EXPECT_EQ(record.size(), 1);
    EXPECT_EQ(record["TrackTitle"], "untouched");
    juce::String filename = "untouched";
    EXPECT_FALSE(iterator->GetFilenameAt(2, filename));
    EXPECT_EQ(filename, "untouched");
    EXPECT_FALSE(iterator->SetMediaInfo(2, titled("x"), "", false));
    EXPECT_EQ(iterator->GetIndex(), 0);  // the cursor stays
    EXPECT_FALSE(iterator->GetMediaInfo(4, record));
    EXPECT_FALSE(iterator->GetMediaInfo(0, record));
    // Reading by position does not move the cursor.
    ASSERT_TRUE(iterator->GetMediaInfo(3, record));
    EXPECT_EQ(record["TrackTitle"], "Three");
    ASSERT_TRUE(iterator->GetFilenameAt(1, filename));
    EXPECT_EQ(iterator->GetIndex(), 0);
}

// Unlike reads, a write by position moves the cursor to that position. SetCurrentMediaInfo
// therefore writes track 3 again, giving two put_Name calls, and track 1 keeps its name.
TEST_F(MixedLibrary, WritesAtAPositionMoveTheCursorThere) {
    home.player().setRecording(true);
    ASSERT_TRUE(iterator->SetMediaInfo(3, titled("Third"), "", false));
    EXPECT_EQ(iterator->GetIndex(), 3);
    ASSERT_TRUE(iterator->SetCurrentMediaInfo(titled("Third Again"), "", false));
    EXPECT_EQ(home.player().countCalls("IITTrack::put_Name"), 2u);
    EXPECT_EQ(*home.player().track(third)->name, "Third Again");
    EXPECT_EQ(*home.player().track(first)->name, "One");
}

// Lookup by persistent id finds only file tracks and, unlike a write by position, leaves the
// cursor at 0.
TEST_F(MixedLibrary, PersistentIdsFindFileTracks) {
    const kv::player::StoredTrack stored = *home.player().track(third);
    auto record = emptyRecord();
    ASSERT_TRUE(iterator->GetMediaInfo(persistentIdOf(stored), record));
    EXPECT_EQ(record["TrackTitle"], "Three");
    ASSERT_TRUE(iterator->SetMediaInfo(persistentIdOf(stored), titled("By Id"), "", false));
    EXPECT_EQ(*home.player().track(third)->name, "By Id");
    EXPECT_EQ(iterator->GetIndex(), 0);

    // The stream and an unknown id answer false.
    const std::vector<kv::player::StoredTrack> tracks = home.player().tracks();
    ASSERT_EQ(tracks.size(), 3u);
    ASSERT_EQ(tracks[1].kind, kv::player::kTrackKindURL);
    EXPECT_FALSE(iterator->GetMediaInfo(persistentIdOf(tracks[1]), record));
    EXPECT_FALSE(iterator->SetMediaInfo(persistentIdOf(tracks[1]), titled("x"), "", false));
    EXPECT_FALSE(iterator->GetMediaInfo(PersistentId{0x12345, 0x6789}, record));
    EXPECT_FALSE(iterator->SetMediaInfo(PersistentId{0x12345, 0x6789}, titled("x"), "", false));
}

// The failed kind read hits the first track the step examines. The step moves on to track three
// without logging a conversion error, so an unreadable kind counts as a non-file track.
TEST_F(MixedLibrary, AnUnreadableKindIsSkippedQuietly) {
    home.player().failOnce("IITTrack::get_Kind");
    juce::String filename;
    ASSERT_TRUE(iterator->GetNextFilename(filename));
    EXPECT_EQ(filename, juce::String(home.file("m/three.mp3")));
    EXPECT_EQ(home.logCount("error converting ITTrack"), 0);
}

// Here the kind is read but the file-track conversion fails. The read answers false and the
// failure is logged exactly once.
TEST_F(MixedLibrary, AFailedConversionIsLogged) {
    home.player().failOnce("IITFileOrCDTrack::QueryInterface");
    auto record = emptyRecord();
    EXPECT_FALSE(iterator->GetMediaInfo(1, record));
    EXPECT_EQ(home.logCount("CKivoroITunesIteratorWin::_getTrack: error converting ITTrack to "
                            "FileOrCDTrack."),
              1);
}

// Comment marking is off by default, so the first write leaves the comment absent. With the flag
// on, the mark is added once and not doubled by a repeat write. A write with the undo argument
// true removes it whether the flag is on or off.
TEST_F(MixedLibrary, TagCommentsMarkWritesAndUndoUnmarks) {
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", false));
    EXPECT_FALSE(home.player().track(first)->comment.has_value());
    iterator->SetTagComments(true);
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", false));
    EXPECT_EQ(*home.player().track(first)->comment, "Cleaned by Kivoro!");
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", false));  // marked once only
    EXPECT_EQ(*home.player().track(first)->comment, "Cleaned by Kivoro!");
    // An undo removes the mark whatever the flag says.
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", true));
    EXPECT_FALSE(home.player().track(first)->comment.has_value());
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", false));
    iterator->SetTagComments(false);
    ASSERT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", true));
    EXPECT_FALSE(home.player().track(first)->comment.has_value());
}

// failOnce fails only the next put_Name. That makes this one SetMediaInfo answer false, and the
// identical write that follows succeeds, so a failed field does not block later writes.
TEST_F(MixedLibrary, WritesPassOnAFailedField) {
    home.player().failOnce("IITTrack::put_Name");
    EXPECT_FALSE(iterator->SetMediaInfo(1, titled("T"), "", false));
    EXPECT_TRUE(iterator->SetMediaInfo(1, titled("T"), "", false));
}

// An undo clears the fields it is given empty values for, and does not
// write at all the fields its result leaves alone, through each of the
// three ways a write reaches a track.
TEST_F(MixedLibrary, FieldsLeftAloneAreNotWrittenByAnyWrite) {
    // The id is taken once, before the loop, so the "by persistent id" way targets track 3 on
    // every pass.
    const kv::player::StoredTrack stored = *home.player().track(third);
    struct Way {
        const char* name;
        std::function<bool(const CMusicIDTrackResult&)> write;
    };
    // Each way sends the same undo result with the undo argument true. Only the route to the track
    // differs.
    const Way ways[] = {
        {"by position",
         [&](const CMusicIDTrackResult& r) { return iterator->SetMediaInfo(3, r, "", true); }},
        {"by persistent id",
         [&](const CMusicIDTrackResult& r) {
             return iterator->SetMediaInfo(persistentIdOf(stored), r, "", true);
         }},
        {"at the cursor",
         [&](const CMusicIDTrackResult& r) { return iterator->SetCurrentMediaInfo(r, "", true); }},
    };
    // Each pass first writes the user's values as a normal write and only then records calls, so
    // the put counts below cover the undo alone.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CMusicIDTrackResult user;
        user.setValue("TrackTitle", "the user's title");
        user.setValue("Year", "2011");
        user.setValue("Composer", "the user");
        ASSERT_TRUE(iterator->SetMediaInfo(3, user, "", false));  // leaves the cursor at 3
        home.player().setRecording(true);
        home.player().clearRecordedCalls();

        CMusicIDTrackResult undo;
        undo.setValue("TrackTitle", "");
        undo.setValue("Year", "");
        undo.setValue("Composer", "");
        undo.setValue("TrackArtist", "Back");
        // leaveAlone names keys the write must skip entirely. Title and year keep the user's
        // values with no put call, while Composer, also given empty, is cleared and TrackArtist is
        // set.
        undo.leaveAlone("TrackTitle");
        undo.leaveAlone("year");  // keys without regard to case
        ASSERT_TRUE(way.write(undo));
        home.player().setRecording(false);
        const kv::player::StoredTrack now = *home.player().track(third);
        EXPECT_EQ(now.name.value_or("<none>"), "the user's title");
        EXPECT_EQ(now.year, 2011);
        EXPECT_FALSE(now.composer.has_value()) << "an empty value still clears";
        EXPECT_EQ(now.artist.value_or("<none>"), "Back");
        EXPECT_EQ(home.player().countCalls("IITTrack::put_Name"), 0u);
        EXPECT_EQ(home.player().countCalls("IITTrack::put_Year"), 0u);
        // A successful write resets the last failure to none.
        EXPECT_EQ(iterator->lastWriteFailure(), TrackWriteFailure::none);
    }
}

// The player refuses a track's set of changes as a whole, at the first call
// after the changes (the read that makes it write the file), or refuses
// every change as it is put (a read-only folder refuses each one): that is
// a failed write of the file, named with the player's code when it gave one,
// and no value's; a value the player refuses while it takes another fails
// only the values. A refusal for the player's own library folder names that
// folder, not the music's disk or folder.
TEST_F(MixedLibrary, ARefusedFileIsOneFailureOfTheWholeTrack) {
    struct Refusal {
        const char* call;
        std::uint32_t code;
    };
    struct Case {
        const char* name;
        std::vector<Refusal> refusals;
        TrackWriteFailure failure;
        const char* logged;  // null: no line about the file
    };
    const char* const kName = "IITTrack::get_Name";
    const char* const kPutName = "IITTrack::put_Name";
    const char* const kPutGenre = "IITTrack::put_Genre";
    // A row whose refusals include both puts makes the player refuse every change. A row with only
    // one put refused stands for a single refused value, and a row refusing get_Name stands for a
    // refusal of the file as a whole.
    const Case cases[] = {
        {"disk full",
         {{kName, 0x80070070u}},
         TrackWriteFailure::diskFull,
         "the disk is full (0x80070070: There is not enough space on the disk"},
        {"not writable",
         {{kName, 0x80070005u}},
         TrackWriteFailure::notWritable,
         "the file or its folder is not writable (0x80070005: Access is denied"},
        {"library full",
         {{kName, 0xA0040210u}},
         TrackWriteFailure::libraryFull,
         "the player's library folder is full (0xA0040210)"},
        {"library not writable",
         {{kName, 0xA0040211u}},
         TrackWriteFailure::libraryNotWritable,
         "the player's library folder is not writable (0xA0040211)"},
        {"other",
         {{kName, 0x80004005u}},
         TrackWriteFailure::fileRefused,
         "the player refused to write the file (0x80004005)"},
        {"every change refused: not writable",
         {{kPutName, 0x80070005u}, {kPutGenre, 0x80070005u}},
         TrackWriteFailure::notWritable,
         "the file or its folder is not writable (0x80070005: Access is denied"},
        {"every change refused: disk full",
         {{kPutName, 0x80070070u}, {kPutGenre, 0x80070070u}},
         TrackWriteFailure::diskFull,
         "the disk is full (0x80070070: There is not enough space on the disk"},
        {"every change refused: other",
         {{kPutName, 0x80004005u}, {kPutGenre, 0x80004005u}},
         TrackWriteFailure::fileRefused,
         "the player refused to write the file (0x80004005)"},
        {"every change refused, each for its own reason",
         {{kPutName, 0x80070005u}, {kPutGenre, 0x80070070u}},
         TrackWriteFailure::fileRefused,
         "the player refused to write the file (0x80070005: Access is denied"},
        {"a value refused", {{kPutName, 0x80004005u}}, TrackWriteFailure::valuesRefused, nullptr},
    };
    // The log line naming the file; each row's cause text is appended to it when counting.
    const std::string fileLine =
        "CClientPlayerITunesWin::_writeTrackInfo: the player did not write the file " +
        home.file("m/three.mp3") + ": ";
    // Two values: the title, and a genre written after it.
    const auto titledAndGenre = [](const char* title) {
        CMusicIDTrackResult result = titled(title);
        result.setValue("Genre_2", title);
        return result;
    };
    // All rows share one fixture, so log lines are counted before each row and compared as
    // increments.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fileLines = home.logCount(fileLine);
        const int causeLines = c.logged ? home.logCount(fileLine + c.logged) : 0;
        // A copy of track 3 taken before the refusals, used to check that a refused genre did not
        // land.
        const kv::player::StoredTrack held = *home.player().track(third);
        // Each refusal fails only the next matching call, so the queued refusals hit this row's
        // write and none after it.
        for (const Refusal& r : c.refusals)
            home.player().failOnce(r.call, kv::player::hresultFrom(r.code));
        EXPECT_FALSE(iterator->SetMediaInfo(3, titledAndGenre(c.name), "", false));
        EXPECT_EQ(iterator->lastWriteFailure(), c.failure)
            << describeWriteFailure(iterator->lastWriteFailure());
        // leftUntouched holds exactly for the file-level failures, the rows with a logged cause.
        // valuesRefused alone leaves it false and logs no file line.
        EXPECT_EQ(leftUntouched(c.failure), c.logged != nullptr);
        if (c.logged) {
            EXPECT_EQ(home.logCount(fileLine + c.logged), causeLines + 1);
        } else {
            EXPECT_EQ(home.logCount(fileLine), fileLines);
        }
        EXPECT_EQ(home.logCount("the player did not write TrackTitle"), 0) << "blamed on a field";
        // Refused as they were put, the changes are not in the track.
        if (std::string(c.refusals.back().call) == kPutGenre) {
            EXPECT_EQ(home.player().track(third)->genre, held.genre);
        }
        // The next write that goes through says so.
        EXPECT_TRUE(iterator->SetMediaInfo(3, titledAndGenre("fine"), "", false));
        EXPECT_EQ(iterator->lastWriteFailure(), TrackWriteFailure::none);
    }
    // Position 2 is the stream, so the write never reaches a file track and reports notReached
    // rather than a refusal.
    EXPECT_FALSE(iterator->SetMediaInfo(2, titled("a stream"), "", false));
    EXPECT_EQ(iterator->lastWriteFailure(), TrackWriteFailure::notReached);
}

class OlderPlayer : public MixedLibrary {
protected:
    OlderPlayer() : MixedLibrary("7.7.0.43") {}
};

// The by-id read and write each refuse with one log line and change nothing, while reads and
// writes by position still work at this version.
TEST_F(OlderPlayer, PersistentIdOperationsRefuseBefore771) {
    const PersistentId id = persistentIdOf(*home.player().track(third));
    auto record = emptyRecord();
    EXPECT_FALSE(iterator->GetMediaInfo(id, record));
    EXPECT_FALSE(iterator->SetMediaInfo(id, titled("x"), "", false));
    EXPECT_EQ(home.logCount("CKivoroITunesIteratorWin::GetMediaInfo: GetMediaInfo by Persistent ID "
                            "not supported before iTunes 7.7.1"),
              1);
    EXPECT_EQ(home.logCount("CKivoroITunesIteratorWin::SetMediaInfo: GetMediaInfo by Persistent ID "
                            "not supported before iTunes 7.7.1"),
              1);
    EXPECT_EQ(*home.player().track(third)->name, "Three");
    // Positions still work.
    ASSERT_TRUE(iterator->GetMediaInfo(3, record));
    EXPECT_EQ(record["TrackTitle"], "Three");
    ASSERT_TRUE(iterator->SetMediaInfo(3, titled("New"), "", false));
    EXPECT_EQ(*home.player().track(third)->name, "New");
}

// "7.7.1" has only three parts, so the version parse refuses it.
class UnparsableVersion : public MixedLibrary {
protected:
    UnparsableVersion() : MixedLibrary("7.7.1") {}
};

// A read by position fails with a version error logged once. Stepping still reads tracks, but the
// record gets no AlbumArtist key.
TEST_F(UnparsableVersion, ReadByPositionRefusesWhileStepsGoOnWithoutAlbumArtist) {
    auto record = emptyRecord();
    EXPECT_FALSE(iterator->GetMediaInfo(1, record));
    EXPECT_EQ(
        home.logCount("CKivoroITunesIteratorWin::GetMediaInfo: error getting iTunes version."), 1);
    ASSERT_TRUE(iterator->GetNextMediaInfo(record));
    EXPECT_EQ(record["TrackTitle"], "One");
    EXPECT_FALSE(record.containsKey("AlbumArtist"));
}

// With no tracks the count is 0, a step fails and leaves the index at 0, and there is no current
// track to read.
TEST(ItunesIterator, AnEmptyPlaylistGivesNothing) {
    PlayerHome home;
    CKivoroClientPlayerPtr player = home.connect();
    CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->GetCount(), 0);
    juce::String filename;
    EXPECT_FALSE(iterator->GetNextFilename(filename));
    EXPECT_EQ(iterator->GetIndex(), 0);
    auto record = emptyRecord();
    EXPECT_FALSE(iterator->GetCurrentMediaInfo(record));
}

// The track list fails on its first read even though the library holds a track. The iterator still
// exists, but it counts 0 and every read and write by step or position fails.
TEST(ItunesIterator, WithoutTracksEveryReadAndWriteFails) {
    PlayerHome home;
    home.addFileTrack(home.file("m/a.mp3"));
    home.player().failOnce("IITPlaylist::get_Tracks");
    CKivoroClientPlayerPtr player = home.connect();
    CKivoroPlayerIteratorPtr iterator(player->CreateLibraryIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->GetCount(), 0);
    auto record = emptyRecord();
    juce::String filename;
    EXPECT_FALSE(iterator->GetNextMediaInfo(record));
    EXPECT_FALSE(iterator->GetMediaInfo(1, record));
    EXPECT_FALSE(iterator->GetFilenameAt(1, filename));
    EXPECT_FALSE(iterator->SetMediaInfo(1, titled("x"), "", false));
}

// There is no current-playlist iterator until a playlist is selected. After "picked" is made with
// b.mp3 and selected, the iterator covers only that playlist: one track, read as "B".
TEST(ItunesIterator, CurrentPlaylistIteratorWalksThatPlaylist) {
    PlayerHome home;
    home.addFileTrack(home.file("m/a.mp3"), "A");
    home.addFileTrack(home.file("m/b.mp3"), "B");
    CKivoroClientPlayerPtr player = home.connect();
    EXPECT_EQ(player->CreateCurrentPlaylistIterator(), nullptr);  // nothing selected yet
    ASSERT_TRUE(player->AddToCleanedPlaylist("picked", {juce::String(home.file("m/b.mp3"))}));
    ASSERT_TRUE(home.player().selectPlaylist("picked"));
    CKivoroPlayerIteratorPtr iterator(player->CreateCurrentPlaylistIterator());
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->GetCount(), 1);
    auto record = emptyRecord();
    ASSERT_TRUE(iterator->GetNextMediaInfo(record));
    EXPECT_EQ(record["TrackTitle"], "B");
}

}  // namespace
