// The stand-in player's store of its library, as openings of one folder
// share it: two openings, live or killed (a child player,
// kv_player_write_child, ended with SIGKILL through KV_PLAYER_KILL_POINTS),
// each change a field of the same track; a write killed part way and the
// same track written by another opening afterwards; and the store's file
// damaged, or the library file put back from an older copy.
#include "platform/player/store/library_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/player/library_file.h"
#include "platform/player/media_journal_entry.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/shared_library.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

enum class Other { kLive, kKilledAfterItsAnswer, kKilledBeforeItsAnswer };

struct TwoOpeningsCase {
    const char* name;
    Other other;
    bool sameField;  // both write the name; else the other the name, this one the artist
    std::int32_t track;
    const char* name_;  // what the track's name is afterwards
    const char* artist;
};
void PrintTo(const TwoOpeningsCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoOpenings : public SharedLibrary, public ::testing::WithParamInterface<TwoOpeningsCase> {};

// This opening is live throughout. The other one is another live opening
// holding a track object made before this one's write, or a child player
// killed after or before its answer; it writes the name, first. Then this
// one writes the artist (or the name). Every answered change is in the
// store, in the library file and in the media file; of two changes of the
// same field the later stays; a change never answered may be lost, never
// half.
TEST_P(TwoOpenings, EveryAnsweredChangeLands) {
    const TwoOpeningsCase& c = GetParam();
    auto self = open();
    ASSERT_TRUE(self);
    const std::string ours = c.sameField ? "name" : "artist";
    const std::string ourValue = c.sameField ? "name by this one" : "artist by this one";
    switch (c.other) {
        case Other::kLive: {
            auto other = open();
            ASSERT_TRUE(other);
            installComServer(other);
            ComPtr<IITTrack> held = kvtest::libraryTrackAt(c.track);
            installComServer(nullptr);
            ASSERT_EQ(write(self, c.track, ours, ourValue), kS_OK);
            ASSERT_EQ(writeThrough(held.get(), "name", "name by the other"), kS_OK);
            break;
        }
        case Other::kKilledAfterItsAnswer:
            childWrites(c.track, "name", "name by the other", "after:IITTrack::get_Name:1");
            ASSERT_EQ(write(self, c.track, ours, ourValue), kS_OK);
            break;
        case Other::kKilledBeforeItsAnswer:
            childWrites(
                c.track, "name", "name by the other",
                c.track == kMp3 ? "after:LibraryStore::intent:1" : "before:IITTrack::put_Name:1");
            ASSERT_EQ(write(self, c.track, ours, ourValue), kS_OK);
            break;
    }
    self.reset();
    expectEverywhere(c.track, c.name_, c.artist);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoOpenings,
    ::testing::Values(
        TwoOpeningsCase{"flac_both_live_different_fields", Other::kLive, false, kFlac,
                        "name by the other", "artist by this one"},
        TwoOpeningsCase{"flac_both_live_same_field", Other::kLive, true, kFlac, "name by the other",
                        "old artist"},
        TwoOpeningsCase{"flac_killed_after_different_fields", Other::kKilledAfterItsAnswer, false,
                        kFlac, "name by the other", "artist by this one"},
        TwoOpeningsCase{"flac_killed_after_same_field", Other::kKilledAfterItsAnswer, true, kFlac,
                        "name by this one", "old artist"},
        TwoOpeningsCase{"flac_killed_before_different_fields", Other::kKilledBeforeItsAnswer, false,
                        kFlac, "old name", "artist by this one"},
        TwoOpeningsCase{"flac_killed_before_same_field", Other::kKilledBeforeItsAnswer, true, kFlac,
                        "name by this one", "old artist"},
        TwoOpeningsCase{"mp3_both_live_different_fields", Other::kLive, false, kMp3,
                        "name by the other", "artist by this one"},
        TwoOpeningsCase{"mp3_both_live_same_field", Other::kLive, true, kMp3, "name by the other",
                        "old artist"},
        TwoOpeningsCase{"mp3_killed_after_different_fields", Other::kKilledAfterItsAnswer, false,
                        kMp3, "name by the other", "artist by this one"},
        TwoOpeningsCase{"mp3_killed_after_same_field", Other::kKilledAfterItsAnswer, true, kMp3,
                        "name by this one", "old artist"},
        TwoOpeningsCase{"mp3_killed_before_different_fields", Other::kKilledBeforeItsAnswer, false,
                        kMp3, "old name", "artist by this one"},
        TwoOpeningsCase{"mp3_killed_before_same_field", Other::kKilledBeforeItsAnswer, true, kMp3,
                        "name by this one", "old artist"}),
    [](const ::testing::TestParamInfo<TwoOpeningsCase>& info) {
        return std::string(info.param.name);
    });

// A write killed with its copy made ("<file>.kvwrite" synced, not yet in the
// file's place), then the same track written by another opening while this
// one was away, then also by a third: the next opening removes the copy and
// holds the file's values, whatever wrote the track since. An opening made
// while another is live settles it as well.
TEST_F(SharedLibrary, AKilledWritesCopyGoesWhateverWroteTheTrackSince) {
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "red"));
    setenv("KV_PLAYER_KILL_POINTS", "after:MediaFile::copyWritten:1", 1);
    {
        kvtest::ChildProcess child({KV_PLAYER_WRITE_CHILD, folder(), "--track", "2", "--name",
                                    "never landed", "--cover", cover});
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), -1);
    }
    ASSERT_TRUE(fs::exists(path(kMp3) + ".kvwrite")) << "the kill left the copy";
    {
        auto live = open();  // live while the next ones open and write
        ASSERT_EQ(write(live, kMp3, "artist", "artist later"), kS_OK);
        auto another = open();
        ASSERT_EQ(write(another, kMp3, "name", "name later"), kS_OK);
        EXPECT_FALSE(fs::exists(path(kMp3) + ".kvwrite"));
    }
    expectEverywhere(kMp3, "name later", "artist later");
    auto player = open();
    EXPECT_TRUE(player->track(idOf(kMp3))->artworkFiles.empty()) << "the cover never landed";
    for (const auto& entry : fs::recursive_directory_iterator(folder()))
        EXPECT_NE(entry.path().extension(), ".adding") << entry.path();
}

// The clean-up's folder and playlist made just before the process was
// killed are there at the next opening, with the track in the playlist.
TEST_F(SharedLibrary, PlaylistsMadeBeforeAKillAreKept) {
    setenv("KV_PLAYER_KILL_POINTS", "after:IITUserPlaylist::AddFiles:1", 1);
    kvtest::ChildProcess child({KV_PLAYER_WRITE_CHILD, folder(), "--track", "2", "--name",
                                "applied", "--folder", "Kivoro: Cleaned", "--playlist",
                                "Cleaned 2026-12-13"});
    unsetenv("KV_PLAYER_KILL_POINTS");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), -1);
    auto player = open();
    std::int32_t playlistId = 0;
    std::uint64_t folderId = 0, parentId = 0;
    for (const StoredPlaylist& playlist : player->playlists()) {
        if (playlist.name == "Kivoro: Cleaned") folderId = playlist.persistentId;
        if (playlist.name == "Cleaned 2026-12-13") {
            playlistId = playlist.playlistId;
            parentId = playlist.parentPersistentId;
        }
    }
    ASSERT_NE(folderId, 0u);
    ASSERT_NE(playlistId, 0);
    EXPECT_EQ(parentId, folderId);
    EXPECT_EQ(player->playlistLocations(playlistId), std::vector<std::string>{path(kMp3)});
    EXPECT_NE(kvtest::readFile(player->libraryXmlPath()).find("Cleaned 2026-12-13"),
              std::string::npos);
}

// The player's own folder full, or made read-only while it runs: a change
// it cannot record is refused as its own folder's failure, never the media
// file's, and neither the media file nor the library changes. Afterwards
// the same changes go through.
TEST_F(SharedLibrary, ItsOwnFolderFullOrReadOnlyIsToldAsItsOwn) {
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "blue"));
    const std::string mp3Bytes = kvtest::readFile(path(kMp3));
    const auto writeCover = [&](const std::shared_ptr<StandInPlayer>& player, HRESULT* added) {
        installComServer(player);
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(kMp3);
        installComServer(nullptr);
        *added = track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr);
        ComText read;
        return track->get_Name(&read);
    };
    {
        SCOPED_TRACE("full");
        const std::string small = home.file("small");
        fs::create_directories(small);
        kvtest::ScopedMount mount = kvtest::ScopedMount::smallFileSystem(small, 1024 * 1024);
        ASSERT_TRUE(mount.mounted()) << mount.error();
        std::string error;
        auto player = StandInPlayer::open(small, &error);
        ASSERT_TRUE(player) << error;
        NewTrack mp3, flac;
        mp3.location = path(kMp3);
        flac.location = path(kFlac);
        mp3.name = flac.name = "old name";
        const std::vector<std::int32_t> added = player->addTracks({flac, mp3});
        ASSERT_GT(kvtest::fillFileSystem(small), 0u);
        EXPECT_EQ(write(player, kMp3, "name", "never written"), kITUNES_E_LIBRARYFULL);
        EXPECT_EQ(write(player, kFlac, "name", "never written"), kITUNES_E_LIBRARYFULL);
        EXPECT_TRUE(kvtest::readFile(path(kMp3)) == mp3Bytes) << "the media file changed";
        EXPECT_EQ(player->track(added[1])->name, "old name");
        EXPECT_EQ(player->track(added[0])->name, "old name");
        ASSERT_EQ(::unlink((small + "/filler").c_str()), 0);
        EXPECT_EQ(write(player, kFlac, "name", "written"), kS_OK);
        player.reset();
        ASSERT_TRUE(mount.release()) << mount.error();
    }
    {
        SCOPED_TRACE("read-only");
        auto player = open();
        kvtest::ScopedMount mount = kvtest::ScopedMount::readOnly(folder());
        ASSERT_TRUE(mount.mounted()) << mount.error();
        HRESULT added = kS_OK;
        EXPECT_EQ(writeCover(player, &added), kITUNES_E_LIBRARYNOTWRITABLE);
        EXPECT_EQ(added, kITUNES_E_LIBRARYNOTWRITABLE);
        EXPECT_TRUE(kvtest::readFile(path(kMp3)) == mp3Bytes) << "the media file changed";
        EXPECT_TRUE(player->track(idOf(kMp3))->artworkFiles.empty());
        ASSERT_TRUE(mount.release()) << mount.error();
        EXPECT_EQ(writeCover(player, &added), kS_OK);
        EXPECT_EQ(added, kS_OK);
        EXPECT_EQ(player->track(idOf(kMp3))->artworkFiles.size(), 1u);
    }
}

// A file's name as the track's name: an untitled file shows it, and a
// clean-up's title written over it and then undone (the file's name written
// back, as the program read it) leaves the file untitled again; a file whose
// title was its own name gets that title back. Each file is first changed
// by another program in a way that keeps its tags (its inode change time
// moves), so the player reads it again before the clean-up.
TEST_F(SharedLibrary, AnUndoOfATitleBringsAFileBackUntitledOrTitledAsItWas) {
    struct Case {
        const char* name;
        const char* file;
        const char* title;  // the file's own; none: untitled
    };
    const Case cases[] = {
        {"untitled mp3", "02 Track.mp3", nullptr},
        {"untitled m4a", "03 Track.m4a", nullptr},
        {"mp3 titled with its own name", "AFTERGLOW.mp3", "AFTERGLOW"},
        {"m4a titled with its own name", "Lighthouse.m4a", "Lighthouse"},
    };
    const std::string wav = gnsdktest::musicFile(4, "wav", 0, 0, 0, 2.0);
    auto player = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = home.file(std::string("music/") + c.file);
        const bool mp3 = fs::path(file).extension() == ".mp3";
        ASSERT_TRUE(gnsdktest::runFfmpeg(
            wav,
            {"-metadata", std::string("title=") + (c.title ? c.title : ""), "-metadata",
             "artist=someone", "-c:a", mp3 ? "libmp3lame" : "aac"},
            file));
        NewTrack added;
        added.location = file;
        if (c.title) added.name = std::string(c.title);
        added.artist = "someone";
        player->addTrack(added);
        const auto position = static_cast<std::int32_t>(player->tracks().size());  // the last
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // another program: only the change time moves
        installComServer(player);
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(position);
        installComServer(nullptr);
        ComText shown;
        ASSERT_EQ(track->get_Name(&shown), kS_OK);
        const std::string stem = fs::path(file).stem().string();
        EXPECT_EQ(shown.toUtf8(), stem);
        ASSERT_EQ(writeThrough(track.get(), "name", "Clean Title"), kS_OK);
        EXPECT_EQ(kvtest::probeTags(file)["title"], "Clean Title");
        ASSERT_EQ(writeThrough(track.get(), "name", stem), kS_OK);  // the undo
        auto tags = kvtest::probeTags(file);
        EXPECT_EQ(tags.count("title"), c.title ? 1u : 0u) << tags["title"];
        if (c.title) {
            EXPECT_EQ(tags["title"], c.title);
        }
        EXPECT_EQ(tags["artist"], "someone");
        ASSERT_EQ(track->get_Name(&shown), kS_OK);
        EXPECT_EQ(shown.toUtf8(), stem);
    }
}

// Two openings of the folder in this process and a third in another: one of
// the two closes, the other process writes and ends (its close takes the
// write-ahead log into the store), and the remaining opening's later change
// lands all the same. An opening's close must not let go of what SQLite
// holds for the others.
TEST_F(SharedLibrary, AnOpeningsCloseLeavesTheOtherOpeningsStoreWhole) {
    const auto childWrites = [this](const char* name) {
        kvtest::ChildProcess child(
            {KV_PLAYER_WRITE_CHILD, folder(), "--track", "1", "--name", name});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), 0);
    };
    auto first = open();
    auto second = open();
    ASSERT_EQ(write(first, kFlac, "artist", "by the first"), kS_OK);
    first.reset();
    childWrites("by a child");
    ASSERT_EQ(write(second, kMp3, "artist", "by the second"), kS_OK);
    // Another process sees that change, and its own change stays beside it.
    childWrites("by a later child");
    second.reset();
    expectEverywhere(kFlac, "by a later child", "by the first");
    expectEverywhere(kMp3, "old name", "by the second");
}

// A folder an earlier player left: its library file, and the change log of
// an opening killed after it answered a write of a value no file holds. The
// first opening takes both into the store; the log goes.
TEST(EarlierPlayersFolder, ItsChangeLogIsTakenInWithItsLibraryFile) {
    kvtest::TempHome home;
    const std::string folder = home.file("lib");
    fs::create_directories(folder);
    {
        LibraryModel library;
        ASSERT_TRUE(library.load(folder, nullptr));
        StoredTrack track;
        track.location = home.file("song.flac");
        track.name = "as the library file says";
        track.persistentId = 0x1122334455667788ull;
        track.other.set("Stand-In Change Time", Plist::makeInteger(1000));
        library.addTrack(track);
        ASSERT_TRUE(kvtest::writeFile(library.xmlPath(), library.render()));
    }
    const std::string record =
        earlierPlayersValuesRecord(0x1122334455667788ull, 10, "as the log says", 2000);
    const std::string log = folder + "/Library Change Log-a1b2c3";
    ASSERT_TRUE(kvtest::writeFile(log, record));

    ::testing::internal::CaptureStderr();
    auto player = StandInPlayer::open(folder);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(player) << said;
    ASSERT_EQ(player->tracks().size(), 1u);
    EXPECT_EQ(player->tracks()[0].name, "as the log says") << said;
    EXPECT_FALSE(fs::exists(log));
    EXPECT_NE(said.find("change log"), std::string::npos) << said;
    EXPECT_EQ(kvtest::readFile(player->libraryXmlPath()).find("Stand-In Change Time"),
              std::string::npos);
}

// ---------------------------------------------------------------- damage

std::string storePath(const std::string& folder) {
    return folder + "/" + kLibraryStoreName;
}

// The files the opening kept aside: "<name> (damaged <when>).sqlite".
std::vector<std::string> keptAside(const std::string& folder) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("(damaged ") != std::string::npos && entry.path().extension() == ".sqlite")
            kept.push_back(entry.path());
    }
    return kept;
}

struct DamageCase {
    const char* name;
    // What is done to the store's file, of `size` bytes.
    void (*damage)(const std::string& path, std::uint64_t size);
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

void cutInHalf(const std::string& path, std::uint64_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size / 2)), 0);
}
void overwrittenInTheMiddle(const std::string& path, std::uint64_t size) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    std::string garbage(1000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u + 13u) & 0xFF);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}
void emptied(const std::string& path, std::uint64_t) {
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
}

class DamagedStore : public SharedLibrary, public ::testing::WithParamInterface<DamageCase> {};

// The next opening says the store is damaged, keeps it aside under a name
// that says so, and builds the library again from the library file and the
// media files: the FLAC's values as the library file had them, the MP3's as
// its file has them (also a change the library file never saw).
TEST_P(DamagedStore, IsKeptAsideAndTheLibraryBuiltAgain) {
    {
        auto player = open();
        ASSERT_EQ(write(player, kFlac, "artist", "flac artist"), kS_OK);
        ASSERT_EQ(write(player, kMp3, "artist", "mp3 artist"), kS_OK);
    }
    // A change of the MP3 the library file did not see: written by a child
    // killed right after its answer, before any export.
    childWrites(kMp3, "name", "mp3 name", "after:IITTrack::get_Name:1");
    const std::string store = storePath(folder());
    const std::uint64_t size = fs::file_size(store);
    ASSERT_GT(size, 8192u);
    GetParam().damage(store, size);
    const std::uint64_t damagedSize = fs::file_size(store);

    ::testing::internal::CaptureStderr();
    auto player = open();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(player) << said;
    const std::vector<std::string> kept = keptAside(folder());
    ASSERT_EQ(kept.size(), 1u) << said;
    EXPECT_EQ(fs::file_size(kept[0]), damagedSize) << "kept as it was found";
    EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
    EXPECT_NE(said.find(kept[0]), std::string::npos) << "the log names where it is: " << said;
    EXPECT_EQ(player->track(idOf(kFlac))->artist, "flac artist");
    EXPECT_EQ(player->track(idOf(kMp3))->artist, "mp3 artist");
    EXPECT_EQ(player->track(idOf(kMp3))->name, "mp3 name") << "read from the file again";
    player.reset();
    expectEverywhere(kMp3, "mp3 name", "mp3 artist");
    EXPECT_EQ(keptAside(folder()).size(), 1u) << "the new store is sound";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStore,
                         ::testing::Values(DamageCase{"cut", cutInHalf},
                                           DamageCase{"overwritten", overwrittenInTheMiddle},
                                           DamageCase{"emptied", emptied}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// A library file put back from an older copy (a user's backup) is written
// again from the store at the next opening, and stays so across openings;
// the copy, whose values the store did not take, is kept aside under a name
// that says it is older, and named.
TEST_F(SharedLibrary, AnOlderLibraryFilePutBackIsWrittenAgainFromTheStore) {
    const std::string xml = folder() + "/" + kLibraryFileName;
    {
        auto player = open();
        ASSERT_EQ(write(player, kFlac, "artist", "first"), kS_OK);
    }
    const std::string backup = kvtest::readFile(xml);
    ASSERT_NE(backup.find("first"), std::string::npos);
    {
        auto player = open();
        ASSERT_EQ(write(player, kFlac, "artist", "second"), kS_OK);
    }
    ASSERT_TRUE(kvtest::writeFile(xml, backup));
    for (int opening = 0; opening < 2; ++opening) {
        ::testing::internal::CaptureStderr();
        auto player = open();
        const std::string said = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find("(not taken in, older ") != std::string::npos)
                kept.push_back(entry.path().string());
        ASSERT_EQ(kept.size(), 1u) << said;
        EXPECT_EQ(kvtest::readFile(kept[0]), backup);
        if (opening == 0) {
            EXPECT_NE(said.find(kept[0]), std::string::npos) << said;
        }
        EXPECT_EQ(player->track(idOf(kFlac))->artist, "second");
        const std::string now = kvtest::readFile(xml);
        EXPECT_NE(now.find("second"), std::string::npos) << "opening " << opening;
        EXPECT_EQ(now.find("first"), std::string::npos) << "opening " << opening;
    }
}

// The library file the store wrote, whose identity changed for a reason
// other than an edit (its mode changed, as a backup tool or a chmod does),
// is compared with the store as it holds the store's values: a value XML
// cannot hold (a control character) is written there as U+FFFD, and is no
// change of the file's to take back into the store.
TEST_F(SharedLibrary, ItsOwnLibraryFileWithANewIdentityChangesNoValue) {
    const std::string xml = folder() + "/" + kLibraryFileName;
    const std::string artist = std::string("tab\tbell\x07") + "end";
    {
        auto player = open();
        ASSERT_EQ(write(player, kFlac, "artist", artist), kS_OK);
        ASSERT_TRUE(player->save());
    }
    ASSERT_NE(kvtest::readFile(xml).find("bell\xEF\xBF\xBD" "end"), std::string::npos)
        << "the library file holds the value as XML can";
    ASSERT_EQ(::chmod(xml.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    auto player = open();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(player->track(idOf(kFlac))->artist, artist);
    EXPECT_EQ(said.find("library file"), std::string::npos) << said;
}

// A library file edited by hand while a player has the library open is
// compared with the store before the player's next export replaces it:
// taken in when the store has not changed since it wrote the file, kept
// aside and named when it has.
struct EditWhileOpen {
    const char* name;
    bool storeChangesFirst;  // the player writes another track before it exports
    const char* said;        // part of what its log says
    const char* flacArtist;  // the edited track's artist afterwards
    const char* keptAside;   // part of the name of the file kept aside; null: none
};
void PrintTo(const EditWhileOpen& row, std::ostream* os) {
    *os << row.name;
}
class LibraryFileEditedWhileOpen : public SharedLibrary,
                                   public ::testing::WithParamInterface<EditWhileOpen> {};

TEST_P(LibraryFileEditedWhileOpen, IsTakenInOrKeptAsideNeverWrittenOverSilently) {
    const EditWhileOpen& row = GetParam();
    const std::string xml = folder() + "/" + kLibraryFileName;
    std::string said;
    {
        auto player = open();
        ASSERT_EQ(write(player, kFlac, "artist", "first"), kS_OK);
        ASSERT_TRUE(player->save());
        std::string text = kvtest::readFile(xml);
        const std::string written = "<string>first</string>";
        const size_t at = text.find(written);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, written.size(), "<string>edited by hand</string>");
        ASSERT_TRUE(kvtest::writeFile(xml, text));
        if (row.storeChangesFirst) {
            ASSERT_EQ(write(player, kMp3, "artist", "later"), kS_OK);
        }
        ::testing::internal::CaptureStderr();
        player->save();
        said = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().find(" (") != std::string::npos &&
            entry.path().extension() == ".xml")
            kept.push_back(entry.path().string());
    if (row.keptAside) {
        ASSERT_EQ(kept.size(), 1u) << said;
        EXPECT_NE(kept[0].find(row.keptAside), std::string::npos) << kept[0];
        EXPECT_NE(kvtest::readFile(kept[0]).find("edited by hand"), std::string::npos);
        EXPECT_NE(said.find(kept[0]), std::string::npos) << "the log names it: " << said;
    } else {
        EXPECT_EQ(kept.size(), 0u) << said;
    }
    auto player = open();
    EXPECT_EQ(player->track(idOf(kFlac))->artist, row.flacArtist);
    const std::string now = kvtest::readFile(xml);
    EXPECT_NE(now.find(std::string("<string>") + row.flacArtist + "</string>"),
              std::string::npos);
    if (row.storeChangesFirst) {
        EXPECT_EQ(player->track(idOf(kMp3))->artist, "later");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryFileEditedWhileOpen,
    ::testing::Values(
        EditWhileOpen{"store_unchanged_since_its_export", false,
                      "was changed since the library store wrote it", "edited by hand", nullptr},
        EditWhileOpen{"store_changed_since_its_export", true, "is older than the library store",
                      "first", "(not taken in, older "}),
    [](const ::testing::TestParamInfo<EditWhileOpen>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kv::player
