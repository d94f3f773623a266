// The player's store behind its library file and its media files: the
// store's files are not as the last opening left them (its log removed or
// cut after a kill, the store deleted after a kill, a backup of it put back,
// an earlier player's change log left behind), and the next opening is the
// player program kv_player, run as a user runs it. Whatever held a value
// later than the store (the library file, a media file), the opening keeps
// it, never writes an older library file over a newer one, says what it
// did, and leaves the store, the library file and every media file agreeing
// after that one opening.
//
// And: kv_player runs every command of one write; a media file another
// opening is writing is not read meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/player/store/library_store.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/media_journal_entry.h"
#include "tests/platform/player/player_program_run.h"
#include "tests/platform/player/shared_library.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// The values given after the library was first saved: the FLAC's artist
// (which only the library holds), the MP3's name (which its file holds as
// well), and the clean-up's folder and playlist, holding the FLAC.
constexpr const char* kLaterFlacArtist = "later flac artist";
constexpr const char* kLaterMp3Name = "later mp3 name";
constexpr const char* kFolder = "Kivoro: Cleaned";
constexpr const char* kPlaylist = "Cleaned 2026-12-14";

class LibraryUnderThePlayerProgram : public SharedLibrary {
protected:
    LibraryUnderThePlayerProgram() {
        setenv("KV_DESKTOP_FILE", home.file("desktop").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", home.file("run").c_str(), 1);
        fs::create_directories(home.file("run"));
    }
    ~LibraryUnderThePlayerProgram() override {
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KV_NAMESPACE_DIR");
    }

    std::string store() const { return folder() + "/" + kLibraryStoreName; }
    std::string xml() const { return folder() + "/" + kLibraryFileName; }

    // A child player gives the FLAC its later artist and makes the folder
    // and the playlist with it, saves the library file, and is killed right
    // after the save (or ends as usual).
    void laterFlacAndPlaylist(bool killed) {
        childMakesPlaylist(kLaterFlacArtist, kFolder, kPlaylist, true,
                           killed ? "after:IITTrack::get_Name:2" : nullptr);
    }
    void childMakesPlaylist(const char* artist, const char* folderName, const char* playlist,
                            bool save, const char* killPoint) {
        if (killPoint) setenv("KV_PLAYER_KILL_POINTS", killPoint, 1);
        std::vector<std::string> args{KV_PLAYER_WRITE_CHILD,
                                      folder(),
                                      "--track",
                                      "1",
                                      "--artist",
                                      artist,
                                      "--folder",
                                      folderName,
                                      "--playlist",
                                      playlist};
        if (save) args.insert(args.end(), {"--save", "yes"});
        kvtest::ChildProcess child(args);
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), killPoint ? -1 : 0);
    }
    // A child player gives the MP3 its later name (in the file and the
    // store's log) and is killed right after its answer, before any save.
    void laterMp3Name() { childWrites(kMp3, "name", kLaterMp3Name, "after:IITTrack::get_Name:1"); }

    void removeSideFiles(const std::string& path) {
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
    }

    // The next opening: the player program, its commands in one write.
    kvtest::PlayerProgramRun runPlayer(const std::string& name) {
        return kvtest::runPlayerProgram(folder(), "play 1\nquit\n", home.file(name));
    }

    // The store as the last opening left it, read without an opening of
    // the test's own (which would compare and write again).
    struct Seen {
        std::string flacArtist, mp3Name;
        std::vector<std::string> playlist;  // the files of the later playlist
        bool playlistInItsFolder = false;
    };
    Seen inTheStore() {
        Seen seen;
        std::string error;
        std::unique_ptr<LibraryStore> attached = LibraryStore::attach(folder(), &error);
        EXPECT_TRUE(attached) << error;
        if (!attached) return seen;
        seen.flacArtist = attached->track(idOf(kFlac))->artist.value_or("");
        seen.mp3Name = attached->track(idOf(kMp3))->name.value_or("");
        std::uint64_t folderId = 0, parentId = 0;
        attached->forEachPlaylist(true, [&](StoredPlaylist& playlist) {
            if (playlist.name == kFolder) folderId = playlist.persistentId;
            if (playlist.name != kPlaylist) return true;
            parentId = playlist.parentPersistentId;
            for (const std::int32_t id : playlist.items)
                if (const std::optional<StoredTrack> track = attached->track(id))
                    seen.playlist.push_back(track->location);
            return true;
        });
        seen.playlistInItsFolder = folderId != 0 && parentId == folderId;
        return seen;
    }
    Seen inTheLibraryFile() {
        Seen seen;
        LibraryModel file;
        std::string error;
        EXPECT_TRUE(file.load(folder(), &error)) << error;
        for (const StoredTrack& track : file.tracks()) {
            if (track.location == path(kFlac)) seen.flacArtist = track.artist.value_or("");
            if (track.location == path(kMp3)) seen.mp3Name = track.name.value_or("");
        }
        std::uint64_t folderId = 0, parentId = 0;
        for (const StoredPlaylist& playlist : file.playlists()) {
            if (playlist.name == kFolder) folderId = playlist.persistentId;
            if (playlist.name != kPlaylist) continue;
            parentId = playlist.parentPersistentId;
            for (const std::int32_t id : playlist.items)
                if (const StoredTrack* track = file.trackById(id))
                    seen.playlist.push_back(track->location);
        }
        seen.playlistInItsFolder = folderId != 0 && parentId == folderId;
        return seen;
    }
};

enum class Happened {
    kLogRemovedAfterAKill,
    kLogCutAfterAKill,
    kStoreDeletedAfterAKill,
    kStoreRestoredFromABackup,
    kStoreRestoredFromABackupOfTheSameGeneration,
    kEarlierPlayersLogLeftBehind,
    kEarlierPlayersLogLeftBehindAndHeldMeanwhile,
};

struct BehindCase {
    const char* name;
    Happened happened;
    const char* said;  // part of what the opening says
};
void PrintTo(const BehindCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreBehind : public LibraryUnderThePlayerProgram,
                    public ::testing::WithParamInterface<BehindCase> {
protected:
    // An earlier player's change log naming the FLAC, written before the
    // folder's store was built, taken in by that build, and left behind by
    // a kill between putting the store in place and removing the log.
    std::string earlierLog() const { return folder() + "/Library Change Log-a1b2c3"; }
    void earlierPlayersLogLeftBehind() {
        const std::string log = earlierLog();
        std::uint64_t persistentId = 0;
        {
            auto player = open();
            ASSERT_TRUE(player);
            persistentId = player->track(idOf(kFlac))->persistentId;
        }
        const std::string record =
            earlierPlayersValuesRecord(persistentId, 11, "the earlier player's artist", 2000);
        ASSERT_TRUE(kvtest::writeFile(log, record));
        // The store built with the log: the log's values join the library.
        const std::string kept = home.file("log kept");
        ASSERT_EQ(::link(log.c_str(), kept.c_str()), 0);
        fs::remove(store());
        removeSideFiles(store());
        {
            auto player = open();
            ASSERT_TRUE(player);
            ASSERT_EQ(player->track(idOf(kFlac))->artist, "the earlier player's artist");
        }
        ASSERT_FALSE(fs::exists(log));
        ASSERT_EQ(::link(kept.c_str(), log.c_str()), 0);  // as the kill left it
    }
};

TEST_P(StoreBehind, KeepsEveryLaterValueAndAgreesWithTheFilesAfterOneOpening) {
    const BehindCase& c = GetParam();
    const std::string backup = home.file("backup.sqlite");
    switch (c.happened) {
        case Happened::kLogRemovedAfterAKill:
        case Happened::kLogCutAfterAKill:
            laterFlacAndPlaylist(true);
            laterMp3Name();
            ASSERT_TRUE(fs::exists(store() + "-wal"));
            if (c.happened == Happened::kLogRemovedAfterAKill)
                fs::remove(store() + "-wal");
            else
                fs::resize_file(store() + "-wal", fs::file_size(store() + "-wal") / 2);
            break;
        case Happened::kStoreDeletedAfterAKill:
            laterFlacAndPlaylist(true);
            laterMp3Name();
            fs::remove(store());
            removeSideFiles(store());
            break;
        case Happened::kStoreRestoredFromABackup:
            fs::copy_file(store(), backup);
            laterFlacAndPlaylist(false);
            laterMp3Name();
            removeSideFiles(store());
            fs::copy_file(backup, store(), fs::copy_options::overwrite_existing);
            break;
        case Happened::kStoreRestoredFromABackupOfTheSameGeneration: {
            // A change only the store's log held, and a backup of the store
            // with its log then; the log lost, the same number of changes
            // made again (other values) and saved; the backup put back.
            childMakesPlaylist("a value lost with the log", "Lost folder", "Lost playlist", false,
                               "after:IITUserPlaylist::AddFiles:1");
            fs::copy_file(store(), backup);
            fs::copy_file(store() + "-wal", backup + "-wal");
            removeSideFiles(store());
            laterFlacAndPlaylist(false);
            laterMp3Name();
            removeSideFiles(store());
            fs::copy_file(backup, store(), fs::copy_options::overwrite_existing);
            fs::copy_file(backup + "-wal", store() + "-wal");
            break;
        }
        case Happened::kEarlierPlayersLogLeftBehind:
        case Happened::kEarlierPlayersLogLeftBehindAndHeldMeanwhile: {
            earlierPlayersLogLeftBehind();
            // Held, the log stays through the openings that follow.
            const int held = c.happened == Happened::kEarlierPlayersLogLeftBehind
                                 ? -1
                                 : ::open(earlierLog().c_str(), O_RDONLY | O_CLOEXEC);
            if (held >= 0) {
                ASSERT_EQ(::flock(held, LOCK_EX), 0);
            }
            laterFlacAndPlaylist(false);
            laterMp3Name();
            if (held >= 0) ::close(held);
            // The store damaged later: built again from its library file.
            fs::remove(store());
            removeSideFiles(store());
            break;
        }
    }
    const std::string libraryFileBefore = kvtest::readFile(xml());

    const kvtest::PlayerProgramRun first = runPlayer("player1.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find(c.said), std::string::npos) << first.output;

    const std::string flac = kLaterFlacArtist;
    const std::vector<std::string> playlist{path(kFlac)};
    for (const auto& [where, seen] : {std::make_pair("in the store", inTheStore()),
                                      std::make_pair("in the library file", inTheLibraryFile())}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(seen.flacArtist, flac);
        EXPECT_EQ(seen.mp3Name, kLaterMp3Name) << "the file holds it";
        EXPECT_EQ(seen.playlist, playlist);
        EXPECT_TRUE(seen.playlistInItsFolder);
    }
    EXPECT_EQ(kvtest::probeTags(path(kMp3))["title"], kLaterMp3Name);
    EXPECT_NE(libraryFileBefore.find(kLaterFlacArtist), std::string::npos)
        << "the library file held the later artist before the opening";

    // The next opening finds nothing more to take or read.
    const kvtest::PlayerProgramRun second = runPlayer("player2.txt");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output.find("took in"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("read the tags"), std::string::npos) << second.output;
    EXPECT_EQ(inTheStore().flacArtist, flac);
    EXPECT_EQ(inTheLibraryFile().flacArtist, flac);
    EXPECT_FALSE(fs::exists(earlierLog()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreBehind,
    ::testing::Values(BehindCase{"log_removed_after_a_kill", Happened::kLogRemovedAfterAKill,
                                 "was newer than the library store"},
                      BehindCase{"log_cut_after_a_kill", Happened::kLogCutAfterAKill,
                                 "read the tags of 1 media file again"},
                      BehindCase{"store_deleted_after_a_kill", Happened::kStoreDeletedAfterAKill,
                                 "read the tags of 1 media file again"},
                      BehindCase{"store_restored_from_a_backup",
                                 Happened::kStoreRestoredFromABackup,
                                 "was newer than the library store"},
                      BehindCase{"store_restored_from_a_backup_of_the_same_generation",
                                 Happened::kStoreRestoredFromABackupOfTheSameGeneration,
                                 "was newer than the library store"},
                      BehindCase{"earlier_players_log_left_behind",
                                 Happened::kEarlierPlayersLogLeftBehind,
                                 "read the tags of 1 media file again"},
                      BehindCase{"earlier_players_log_left_behind_and_held_meanwhile",
                                 Happened::kEarlierPlayersLogLeftBehindAndHeldMeanwhile,
                                 "passed over 1 change logs of an earlier player"}),
    [](const ::testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

// The user's commands all come in one write: every one runs, and the last,
// "quit", ends the player (its input stays open).
TEST_F(LibraryUnderThePlayerProgram, RunsEveryCommandOfOneWrite) {
    const kvtest::PlayerProgramRun run =
        kvtest::runPlayerProgram(folder(), "play 9\nplay 2\nquit\n", home.file("player.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("no track 9 to play"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kv_player: quit"), std::string::npos) << run.output;
    std::string error;
    std::unique_ptr<LibraryStore> attached = LibraryStore::attach(folder(), &error);
    ASSERT_TRUE(attached) << error;
    std::istringstream playState(attached->playState());
    std::int32_t state = 0, track = 0;
    playState >> state >> track;
    EXPECT_EQ(state, kPlayerStatePlaying) << attached->playState();
    EXPECT_EQ(track, idOf(kMp3)) << attached->playState();
}

// A media file another opening is writing (it holds the file's lock, its
// bytes half new) is not read meanwhile: the writer stores what it wrote.
// Once the write is over, the next opening reads the file again.
TEST_F(LibraryUnderThePlayerProgram, AFileAnotherOpeningWritesIsLeftToIt) {
    std::string bytes = kvtest::readFile(path(kMp3));
    const size_t title = bytes.find("old name");
    ASSERT_NE(title, std::string::npos);
    {
        const MediaFileLock writing(path(kMp3), MediaFileLock::Mode::kExclusive,
                                    std::chrono::milliseconds(0));
        ASSERT_TRUE(writing.held());
        {
            std::fstream file(path(kMp3), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(title));
            file.write("new name", 8);
        }
        const kvtest::PlayerProgramRun run = runPlayer("player1.txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(inTheStore().mp3Name, "old name") << run.output;
        EXPECT_EQ(inTheLibraryFile().mp3Name, "old name");
    }
    const kvtest::PlayerProgramRun run = runPlayer("player2.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("read the tags of 1 media file again"), std::string::npos)
        << run.output;
    EXPECT_EQ(inTheStore().mp3Name, "new name");
    EXPECT_EQ(inTheLibraryFile().mp3Name, "new name");
}

}  // namespace
}  // namespace kv::player
