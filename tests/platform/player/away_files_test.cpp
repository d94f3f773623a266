// Media files that are not where the library says, on a library the player
// has read (it knows each file's identity) and on one built from a library
// file (every user's first library: no identity known): a write is refused
// while the file is away, by every way of reaching the player; the file's
// first read once it is back reads its tags, so that a title the user typed
// into it meanwhile is what the player answers; a write cut off with its
// drive leaves no copy beside the file once the drive is back; and a write
// refused by the file's disk or folder answers why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/library_file.h"
#include "platform/player/media_file_writer.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/loop_drive.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/other_tag_writer.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// How the library came to be.
enum class Library {
    kFromLibraryFile,  // built from a library file an earlier player wrote
    kReadByThePlayer,  // the user added the files: the player read each
};
const char* nameOf(Library library) {
    return library == Library::kFromLibraryFile ? "from its library file" : "read by the player";
}

// An MP3 or M4A file titled `title` by ffmpeg, as a ripper leaves it.
bool makeSong(const std::string& path, const std::string& title) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string wav = gnsdktest::musicFile(7, "wav", 0, 0, 0, 2.0);
    const bool mp3 = fs::path(path).extension() == ".mp3";
    return gnsdktest::runFfmpeg(
        wav,
        {"-metadata", "title=" + title, "-metadata", "artist=The Artist", "-metadata", "date=1990",
         "-c:a", mp3 ? "libmp3lame" : "aac", "-b:a", "96k"},
        path);
}

// The library of `folder` over `files` (each titled as its file is): a
// library file such as an earlier player wrote (no identities), written by
// Python's plistlib and taken in by the first opening; or tracks the user
// added, read from their files.
void makeLibrary(const std::string& folder, Library library, const std::vector<std::string>& files,
                 const std::string& title) {
    fs::create_directories(folder);
    if (library == Library::kReadByThePlayer) {
        auto player = StandInPlayer::open(folder);
        ASSERT_TRUE(player);
        for (const std::string& file : files) {
            StoredTrack read;
            ASSERT_TRUE(readMediaFile(file, &read)) << file;
            NewTrack added;
            added.location = file;
            added.name = read.name;
            added.artist = read.artist;
            added.year = read.year;
            player->addTrack(added);
        }
        return;
    }
    std::string tracks;
    int id = 100;
    for (const std::string& file : files) {
        tracks += "    '" + std::to_string(id) + "': {'Track ID': " + std::to_string(id) +
                  ", 'Name': '" + title + "', 'Artist': 'The Artist', 'Year': 1990, " +
                  "'Kind': 'MPEG audio file', 'Track Type': 'File', 'Persistent ID': '" +
                  formatPersistentId(0xA1B2C3D400000000ull + static_cast<unsigned>(id)) +
                  "', 'Location': '" + pathToLocation(file) + "'},\n";
        ++id;
    }
    const std::string program =
        "import plistlib, sys\n"
        "library = {'Major Version': 1, 'Minor Version': 1, 'Application Version': '12.9.5.5',\n"
        "  'Music Folder': 'file://localhost/music/', 'Library Persistent ID': "
        "'0123456789ABCDEF',\n"
        "  'Tracks': {\n" +
        tracks +
        "  },\n"
        "  'Playlists': [{'Name': 'Library', 'Master': True, 'Playlist ID': 1, "
        "'Playlist Persistent ID': 'FEDCBA9876543210', 'All Items': True, 'Playlist Items': "
        "[{'Track ID': t} for t in range(100, " +
        std::to_string(id) +
        ")]}]}\n"
        "with open(sys.argv[1], 'wb') as out:\n"
        "    plistlib.dump(library, out)\n";
    kvtest::ChildProcess python(
        {"/usr/bin/python3", "-c", program, folder + "/" + kLibraryFileName});
    ASSERT_TRUE(python.started());
    ASSERT_EQ(python.wait(), 0) << "python3 wrote no library file";
    auto player = StandInPlayer::open(folder);
    ASSERT_TRUE(player);
    ASSERT_EQ(player->tracks().size(), files.size());
    if (library == Library::kFromLibraryFile) {
        for (const StoredTrack& track : player->tracks())
            ASSERT_FALSE(track.fileIdentity) << "a library file's track has no identity yet";
    }
}

// How a write reaches the player.
enum class Route {
    kTrackObject,   // a track of the library playlist, as the program writes
    kCurrentTrack,  // the current track, as the plug-in writes the one playing
    kChildPlayer,   // another process's opening of the library
};
const char* nameOf(Route route) {
    return route == Route::kTrackObject    ? "a track object"
           : route == Route::kCurrentTrack ? "the current track"
                                           : "another process";
}

// What the write changes.
enum class Change { kTitle, kTitleAndYear, kArtwork };
const char* nameOf(Change change) {
    return change == Change::kTitle          ? "title"
           : change == Change::kTitleAndYear ? "title and year"
                                             : "artwork";
}

// How the file goes away.
enum class Away {
    kFileRenamed,  // the user renamed the file
    kDrivePulled,  // the drive that holds the music was taken away
};
const char* nameOf(Away away) {
    return away == Away::kFileRenamed ? "file renamed away" : "drive pulled";
}

class AwayFiles : public ::testing::Test {
protected:
    kvtest::TempHome home;
    kvtest::ComThread com;
};

// A child player that ended otherwise than by its answer.
constexpr HRESULT kChildDidNotAnswer = hresultFrom(0x8000FFFFu);

// The write of `change` to the first track through `route`; the answer of
// the read that ends the set (the child's exit code: 0 written, 3 refused).
HRESULT writeThrough(const std::shared_ptr<StandInPlayer>& player, Route route, Change change,
                     const std::string& cover) {
    if (route == Route::kChildPlayer) {
        std::vector<std::string> args = {KV_PLAYER_WRITE_CHILD, player->folder(), "--name",
                                         "never written"};
        if (change == Change::kTitleAndYear) args.insert(args.end(), {"--year", "2024"});
        if (change == Change::kArtwork)
            args = {KV_PLAYER_WRITE_CHILD, player->folder(), "--cover", cover};
        kvtest::ChildProcess child(args);
        const int code = child.wait();
        return code == 0 ? kS_OK : code == 3 ? kE_FAIL : kChildDidNotAnswer;
    }
    installComServer(player);
    ComPtr<IITTrack> track;
    if (route == Route::kTrackObject) {
        track = kvtest::libraryTrackAt(1);
    } else {
        ComPtr<IiTunes> app = kvtest::connectToPlayer();
        EXPECT_EQ(app->get_CurrentTrack(track.put()), kS_OK);
    }
    HRESULT answer = kE_POINTER;
    if (track) {
        if (change != Change::kArtwork) {
            EXPECT_EQ(track->put_Name(ComText::fromUtf8("never written")), kS_OK);
        }
        if (change == Change::kTitleAndYear) {
            EXPECT_EQ(track->put_Year(2024), kS_OK);
        }
        if (change == Change::kArtwork) {
            EXPECT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr), kS_OK);
        }
        ComText name;
        answer = track->get_Name(&name);
    }
    installComServer(nullptr);
    return answer;
}

// Where a row keeps its music: on a drive of its own when the drive is
// pulled, in a plain folder otherwise.
struct MusicPlace {
    MusicPlace(const kvtest::TempHome& home, const std::string& row, Away away) {
        if (away == Away::kDrivePulled) {
            drive = std::make_unique<kvtest::LoopDrive>(home.file(row + "/drive.img"),
                                                        home.file(row + "/drive"), 16 << 20);
            music = home.file(row + "/drive/music");
        } else {
            music = home.file(row + "/music");
        }
    }
    bool ready() const { return !drive || drive->mounted(); }
    std::string error() const { return drive ? drive->error() : std::string(); }
    // The file goes away (renamed to `renamed`, or with its drive), and comes
    // back.
    bool takeAway(const std::string& file) {
        if (drive) return drive->unmount();
        std::error_code ec;
        fs::rename(file, renamedOf(file), ec);
        return !ec;
    }
    bool bringBack(const std::string& file) {
        if (drive) return drive->mount();
        std::error_code ec;
        fs::rename(renamedOf(file), file, ec);
        return !ec;
    }
    // Where a renamed file is while away.
    static std::string renamedOf(const std::string& file) {
        return fs::path(file).parent_path().string() + "/renamed " +
               fs::path(file).filename().string();
    }

    std::unique_ptr<kvtest::LoopDrive> drive;
    std::string music;
};

struct RefusedRow {
    Library library;
    Away away;
    Change change;
    Route route;
    const char* format;
};
void PrintTo(const RefusedRow& row, std::ostream* os) {
    *os << nameOf(row.library) << ", " << nameOf(row.away) << ", " << nameOf(row.change)
        << " through " << nameOf(row.route) << ", " << row.format;
}

class AWriteToAFileAway : public AwayFiles, public ::testing::WithParamInterface<RefusedRow> {};

// Refused as a missing file is (E_FAIL), with nothing stored and no cover
// image kept, whether or not the player has read the file; back in its
// place, the file is as it was and a write reaches it.
TEST_P(AWriteToAFileAway, IsRefusedOnEveryLibraryAndReachesTheFileOnceBack) {
    const RefusedRow& row = GetParam();
    MusicPlace place(home, "row", row.away);
    ASSERT_TRUE(place.ready()) << place.error();
    const std::string file = place.music + "/song." + row.format;
    ASSERT_TRUE(makeSong(file, "file title"));
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "red"));
    const std::string lib = home.file("lib");
    ASSERT_NO_FATAL_FAILURE(makeLibrary(lib, row.library, {file}, "file title"));
    auto player = StandInPlayer::open(lib);
    ASSERT_TRUE(player);
    if (row.route == Route::kCurrentTrack) {
        installComServer(player);
        EXPECT_EQ(kvtest::connectToPlayer()->PlayFile(ComText::fromUtf8(file)), kS_OK);
        installComServer(nullptr);
    }
    const StoredTrack before = player->tracks().front();
    const std::string bytes = kvtest::readFile(file);

    ASSERT_TRUE(place.takeAway(file)) << place.error();
    EXPECT_EQ(writeThrough(player, row.route, row.change, cover), kE_FAIL)
        << "a write the file did not get was answered done";
    const StoredTrack after = *player->track(before.trackId);
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.year, before.year);
    EXPECT_TRUE(after.artworkFiles.empty());
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(artworkFolderOf(lib, before.persistentId), ec) ||
                fs::is_empty(artworkFolderOf(lib, before.persistentId), ec))
        << "a cover image stayed in the library";
    ASSERT_TRUE(player->save());
    LibraryModel saved;
    ASSERT_TRUE(saved.load(lib, nullptr));
    EXPECT_EQ(saved.trackById(before.trackId)->name, before.name) << "in the library file";

    ASSERT_TRUE(place.bringBack(file)) << place.error();
    EXPECT_TRUE(kvtest::readFile(file) == bytes) << "the file changed while away";
    EXPECT_EQ(writeThrough(player, row.route, row.change, cover), kS_OK);
    if (row.change == Change::kArtwork) {
        EXPECT_EQ(kvtest::embeddedCover(file), kvtest::readFile(cover));
    } else {
        EXPECT_EQ(kvtest::probeTags(file)["title"], "never written");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AWriteToAFileAway,
    ::testing::Values(RefusedRow{Library::kFromLibraryFile, Away::kFileRenamed, Change::kTitle,
                                 Route::kTrackObject, "mp3"},
                      RefusedRow{Library::kFromLibraryFile, Away::kFileRenamed, Change::kArtwork,
                                 Route::kCurrentTrack, "m4a"},
                      RefusedRow{Library::kFromLibraryFile, Away::kFileRenamed,
                                 Change::kTitleAndYear, Route::kChildPlayer, "mp3"},
                      RefusedRow{Library::kFromLibraryFile, Away::kDrivePulled,
                                 Change::kTitleAndYear, Route::kTrackObject, "m4a"},
                      RefusedRow{Library::kFromLibraryFile, Away::kDrivePulled, Change::kArtwork,
                                 Route::kChildPlayer, "mp3"},
                      RefusedRow{Library::kFromLibraryFile, Away::kDrivePulled, Change::kTitle,
                                 Route::kCurrentTrack, "mp3"},
                      RefusedRow{Library::kReadByThePlayer, Away::kFileRenamed, Change::kArtwork,
                                 Route::kTrackObject, "mp3"},
                      RefusedRow{Library::kReadByThePlayer, Away::kDrivePulled, Change::kTitle,
                                 Route::kChildPlayer, "m4a"},
                      RefusedRow{Library::kReadByThePlayer, Away::kDrivePulled,
                                 Change::kTitleAndYear, Route::kCurrentTrack, "mp3"}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) {
        std::string name =
            std::string(info.param.library == Library::kFromLibraryFile ? "LibraryFile_"
                                                                        : "Read_") +
            (info.param.away == Away::kFileRenamed ? "Renamed_" : "Pulled_") +
            nameOf(info.param.change) + "_" + nameOf(info.param.route) + "_" + info.param.format;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

struct TypedWhileAwayRow {
    Library library;
    Away away;
};
void PrintTo(const TypedWhileAwayRow& row, std::ostream* os) {
    *os << nameOf(row.library) << ", " << nameOf(row.away);
}

class ATitleTypedWhileAway : public AwayFiles,
                             public ::testing::WithParamInterface<TypedWhileAwayRow> {};

// The program's apply is refused while the file is away; meanwhile the user
// types a title into the file with another tag editor (on the drive in
// another machine, or the renamed file). Back, the file's first read answers
// the user's title, so that the program's undo, which writes back only the
// values it finds as it applied them, leaves it; the library and its
// library file hold it, and a later write of another field keeps it.
TEST_P(ATitleTypedWhileAway, SurvivesTheFirstReadAndTheUndo) {
    const TypedWhileAwayRow& row = GetParam();
    MusicPlace place(home, "row", row.away);
    ASSERT_TRUE(place.ready()) << place.error();
    const std::string file = place.music + "/song.mp3";
    ASSERT_TRUE(makeSong(file, "file title"));
    const std::string lib = home.file("lib");
    ASSERT_NO_FATAL_FAILURE(makeLibrary(lib, row.library, {file}, "file title"));
    auto player = StandInPlayer::open(lib);
    ASSERT_TRUE(player);
    const std::int32_t id = player->tracks().front().trackId;

    ASSERT_TRUE(place.takeAway(file)) << place.error();
    EXPECT_EQ(writeThrough(player, Route::kTrackObject, Change::kTitle, ""), kE_FAIL);
    if (row.away == Away::kFileRenamed) {
        ASSERT_TRUE(kvtest::editTagsElsewhere(MusicPlace::renamedOf(file),
                                              {{"TITLE", "the user's title"}}));
    }
    ASSERT_TRUE(place.bringBack(file)) << place.error();
    if (row.away == Away::kDrivePulled) {
        ASSERT_TRUE(kvtest::editTagsElsewhere(file, {{"TITLE", "the user's title"}}));
    }

    installComServer(player);
    {
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        ComText name;
        ASSERT_EQ(track->get_Name(&name), kS_OK);
        EXPECT_EQ(name.toUtf8(), "the user's title") << "the library's title taken for the file's";
        // The undo: the title is no longer the one the apply gave, so only
        // the artist goes back.
        if (name.toUtf8() == "never written") {
            EXPECT_EQ(track->put_Name(ComText::fromUtf8("file title")), kS_OK);
        }
        EXPECT_EQ(track->put_Artist(ComText::fromUtf8("The Artist, undone")), kS_OK);
        EXPECT_EQ(track->get_Name(&name), kS_OK);
    }
    installComServer(nullptr);
    EXPECT_EQ(kvtest::probeTags(file)["title"], "the user's title");
    EXPECT_EQ(kvtest::probeTags(file)["artist"], "The Artist, undone");
    EXPECT_EQ(player->track(id)->name, "the user's title");
    ASSERT_TRUE(player->save());
    LibraryModel saved;
    ASSERT_TRUE(saved.load(lib, nullptr));
    EXPECT_EQ(saved.trackById(id)->name, "the user's title") << "in the library file";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ATitleTypedWhileAway,
    ::testing::Values(TypedWhileAwayRow{Library::kFromLibraryFile, Away::kFileRenamed},
                      TypedWhileAwayRow{Library::kFromLibraryFile, Away::kDrivePulled},
                      TypedWhileAwayRow{Library::kReadByThePlayer, Away::kFileRenamed},
                      TypedWhileAwayRow{Library::kReadByThePlayer, Away::kDrivePulled}),
    [](const ::testing::TestParamInfo<TypedWhileAwayRow>& info) {
        return std::string(info.param.library == Library::kFromLibraryFile ? "LibraryFile_"
                                                                           : "Read_") +
               (info.param.away == Away::kFileRenamed ? "Renamed" : "Pulled");
    });

// What finds the drive back.
enum class Back {
    kNextOpening,      // the player opened again
    kReadOfTheTrack,   // the opening made while the drive was away reads the track
    kWriteOfTheTrack,  // ... or writes it
};

struct LeftoverRow {
    Library library;
    Back back;
    const char* format;
};
void PrintTo(const LeftoverRow& row, std::ostream* os) {
    *os << nameOf(row.library) << ", "
        << (row.back == Back::kNextOpening      ? "next opening"
            : row.back == Back::kReadOfTheTrack ? "read of the track"
                                                : "write of the track")
        << ", " << row.format;
}

class ACopyLeftByAPulledDrive : public AwayFiles,
                                public ::testing::WithParamInterface<LeftoverRow> {};

// A write cut off with its copy beside the file ("<file>.kvwrite": the
// child player killed there), the drive taken away before any opening
// settles it, an opening made while it is away: once the drive is back,
// what finds it removes the copy, and only it (a file of the user's with a
// name alike stays), and the library agrees with the file.
TEST_P(ACopyLeftByAPulledDrive, GoesOnceTheDriveIsBack) {
    const LeftoverRow& row = GetParam();
    MusicPlace place(home, "row", Away::kDrivePulled);
    ASSERT_TRUE(place.ready()) << place.error();
    const std::string file = place.music + "/song." + row.format;
    ASSERT_TRUE(makeSong(file, "file title"));
    const std::string users = place.music + "/other.mp3.kvwrite";
    ASSERT_TRUE(kvtest::writeFile(users, "the user's own file"));
    const std::string cover = home.file("cover.jpg");
    ASSERT_TRUE(kvtest::makeJpeg(cover, "red"));
    const std::string lib = home.file("lib");
    ASSERT_NO_FATAL_FAILURE(makeLibrary(lib, row.library, {file}, "file title"));
    {
        setenv("KV_PLAYER_KILL_POINTS", "after:MediaFile::copyWritten:1", 1);
        kvtest::ChildProcess child(
            {KV_PLAYER_WRITE_CHILD, lib, "--name", "cut off", "--cover", cover});
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), -1) << "killed with its copy written";
    }
    const std::string copy = mediaWriteCopyOf(file);
    ASSERT_TRUE(fs::exists(copy));
    ASSERT_TRUE(place.drive->unmount()) << place.drive->error();

    auto player = StandInPlayer::open(lib);
    ASSERT_TRUE(player);
    const std::int32_t id = player->tracks().front().trackId;
    ASSERT_TRUE(place.drive->mount()) << place.drive->error();
    EXPECT_TRUE(fs::exists(copy)) << "nothing could reach the drive while it was away";
    if (row.back == Back::kNextOpening) {
        player.reset();
        player = StandInPlayer::open(lib);
        ASSERT_TRUE(player);
    } else {
        installComServer(player);
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        if (row.back == Back::kWriteOfTheTrack) {
            EXPECT_EQ(track->put_Comment(ComText::fromUtf8("written once back")), kS_OK);
        }
        ComText name;
        EXPECT_EQ(track->get_Name(&name), kS_OK);
        installComServer(nullptr);
    }
    EXPECT_FALSE(fs::exists(copy)) << "the copy the cut-off write left stays on the drive";
    EXPECT_EQ(kvtest::readFile(users), "the user's own file");
    EXPECT_EQ(kvtest::probeTags(file)["title"], "file title");
    EXPECT_TRUE(kvtest::embeddedCover(file).empty());
    const std::optional<StoredTrack> track = player->track(id);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name, "file title");
    EXPECT_TRUE(track->artworkFiles.empty());
    if (row.back == Back::kWriteOfTheTrack) {
        EXPECT_EQ(kvtest::probeTags(file)["comment"], "written once back");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ACopyLeftByAPulledDrive,
    ::testing::Values(LeftoverRow{Library::kReadByThePlayer, Back::kNextOpening, "mp3"},
                      LeftoverRow{Library::kReadByThePlayer, Back::kReadOfTheTrack, "m4a"},
                      LeftoverRow{Library::kReadByThePlayer, Back::kWriteOfTheTrack, "mp3"},
                      LeftoverRow{Library::kFromLibraryFile, Back::kNextOpening, "m4a"},
                      LeftoverRow{Library::kFromLibraryFile, Back::kReadOfTheTrack, "mp3"}),
    [](const ::testing::TestParamInfo<LeftoverRow>& info) {
        return std::string(info.param.library == Library::kFromLibraryFile ? "LibraryFile_"
                                                                           : "Read_") +
               (info.param.back == Back::kNextOpening      ? "NextOpening_"
                : info.param.back == Back::kReadOfTheTrack ? "Read_"
                                                           : "Write_") +
               info.param.format;
    });

// The music disk's limit a row meets.
enum class Limit {
    kNoRoom,          // the disk is full before the write
    kRoomForPart,     // the copy of the file fills the disk part way
    kRoomForTheCopy,  // the copy fits; the grown tag (a cover) does not
    kReadOnly,        // the folder may not be written
};

struct LimitRow {
    Library library;
    Limit limit;
    Change change;
    const char* format;
    HRESULT answer;
};
void PrintTo(const LimitRow& row, std::ostream* os) {
    static const char* const limits[] = {"no room", "room for part of the copy",
                                         "room for the copy only", "read-only folder"};
    *os << nameOf(row.library) << ", " << limits[static_cast<int>(row.limit)] << ", "
        << nameOf(row.change) << ", " << row.format;
}

std::string testNameOf(Limit limit) {
    static const char* const names[] = {"NoRoom", "RoomForPart", "RoomForTheCopy", "ReadOnly"};
    return names[static_cast<int>(limit)];
}

class AWriteTheMusicDiskRefuses : public AwayFiles,
                                  public ::testing::WithParamInterface<LimitRow> {};

// Every refusal answers its cause: the full disk as a full disk, whatever
// step of the write met it, and a read-only folder as access denied (at the
// first change, which starts the set); the file as it was, no copy left,
// nothing stored.
TEST_P(AWriteTheMusicDiskRefuses, AnswersWhy) {
    const LimitRow& row = GetParam();
    const std::string music = home.file("music");
    fs::create_directories(music);
    std::unique_ptr<kvtest::ScopedMount> mount;
    if (row.limit != Limit::kReadOnly) {
        mount = std::make_unique<kvtest::ScopedMount>(
            kvtest::ScopedMount::smallFileSystem(music, 4 * 1024 * 1024));
        ASSERT_TRUE(mount->mounted()) << mount->error();
    }
    const std::string file = music + "/song." + row.format;
    ASSERT_TRUE(makeSong(file, "file title"));
    const std::string bytes = kvtest::readFile(file);
    // A cover the tag has no room for where the disk has room for the copy
    // alone.
    const std::string cover = home.file("big-cover.jpg");
    ASSERT_TRUE(
        kvtest::writeFile(cover, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300000, '\x37')));
    const std::string lib = home.file("lib");
    ASSERT_NO_FATAL_FAILURE(makeLibrary(lib, row.library, {file}, "file title"));
    auto player = StandInPlayer::open(lib);
    ASSERT_TRUE(player);
    const StoredTrack before = player->tracks().front();
    // The first read, while the disk has room.
    installComServer(player);
    ComText name;
    ASSERT_EQ(kvtest::libraryTrackAt(1)->get_Name(&name), kS_OK);
    installComServer(nullptr);

    if (row.limit == Limit::kReadOnly) {
        mount = std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(music));
        ASSERT_TRUE(mount->mounted()) << mount->error();
    } else {
        ASSERT_GT(kvtest::fillFileSystem(music), 0u);
        const std::string filler = music + "/filler";
        const std::uint64_t room = row.limit == Limit::kRoomForPart ? bytes.size() / 2
                                   : row.limit == Limit::kRoomForTheCopy
                                       ? (bytes.size() / 4096 + 3) * 4096
                                       : 0;
        ASSERT_EQ(::truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler) - room)), 0);
    }
    installComServer(player);
    HRESULT answer = kS_OK;
    {
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        HRESULT put = kS_OK;
        // A title the tag's room cannot take: the write goes through a copy.
        if (row.change != Change::kArtwork)
            put = track->put_Name(ComText::fromUtf8("never " + std::string(4000, 'n')));
        if (row.change == Change::kArtwork || row.limit == Limit::kRoomForTheCopy)
            put =
                succeeded(put) ? track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr) : put;
        answer = failed(put) ? put : track->get_Name(&name);
    }
    installComServer(nullptr);
    EXPECT_EQ(answer, row.answer) << std::hex << "0x" << static_cast<std::uint32_t>(answer);
    EXPECT_TRUE(kvtest::readFile(file) == bytes) << "the file changed";
    EXPECT_FALSE(fs::exists(mediaWriteCopyOf(file)));
    EXPECT_EQ(player->track(before.trackId)->name, "file title");
    EXPECT_TRUE(player->track(before.trackId)->artworkFiles.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AWriteTheMusicDiskRefuses,
    ::testing::Values(
        LimitRow{Library::kReadByThePlayer, Limit::kNoRoom, Change::kTitle, "mp3", kE_DISK_FULL},
        LimitRow{Library::kFromLibraryFile, Limit::kNoRoom, Change::kArtwork, "m4a", kE_DISK_FULL},
        LimitRow{Library::kReadByThePlayer, Limit::kRoomForPart, Change::kTitle, "mp3",
                 kE_DISK_FULL},
        LimitRow{Library::kFromLibraryFile, Limit::kRoomForPart, Change::kTitle, "m4a",
                 kE_DISK_FULL},
        LimitRow{Library::kReadByThePlayer, Limit::kRoomForPart, Change::kArtwork, "m4a",
                 kE_DISK_FULL},
        LimitRow{Library::kFromLibraryFile, Limit::kRoomForTheCopy, Change::kTitle, "mp3",
                 kE_DISK_FULL},
        LimitRow{Library::kReadByThePlayer, Limit::kRoomForTheCopy, Change::kTitle, "m4a",
                 kE_DISK_FULL},
        LimitRow{Library::kFromLibraryFile, Limit::kReadOnly, Change::kTitle, "mp3",
                 kE_ACCESSDENIED},
        LimitRow{Library::kReadByThePlayer, Limit::kReadOnly, Change::kArtwork, "m4a",
                 kE_ACCESSDENIED}),
    [](const ::testing::TestParamInfo<LimitRow>& info) {
        return std::string(info.param.library == Library::kFromLibraryFile ? "LibraryFile_"
                                                                           : "Read_") +
               testNameOf(info.param.limit) + "_" +
               (info.param.change == Change::kArtwork ? "artwork_" : "title_") + info.param.format;
    });

// A cover image staged into the library's own folder, which fills part way
// through the image: told as the library's full folder, not as a failure
// without a cause, and nothing kept.
TEST_F(AwayFiles, ACoverTheLibraryFolderHasRoomForOnlyPartOfIsToldAsItsFullFolder) {
    const std::string file = home.file("music/song.mp3");
    ASSERT_TRUE(makeSong(file, "file title"));
    const std::string cover = home.file("big-cover.jpg");
    ASSERT_TRUE(kvtest::writeFile(
        cover, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(400000, '\x37')));
    const std::string lib = home.file("lib");
    fs::create_directories(lib);
    kvtest::ScopedMount mount = kvtest::ScopedMount::smallFileSystem(lib, 2 * 1024 * 1024);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    ASSERT_NO_FATAL_FAILURE(makeLibrary(lib, Library::kReadByThePlayer, {file}, "file title"));
    auto player = StandInPlayer::open(lib);
    ASSERT_TRUE(player);
    const std::int32_t id = player->tracks().front().trackId;
    ASSERT_GT(kvtest::fillFileSystem(lib), 0u);
    const std::string filler = lib + "/filler";
    ASSERT_EQ(::truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler) - 200000)), 0);

    installComServer(player);
    {
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        const HRESULT added = track->AddArtworkFromFile(ComText::fromUtf8(cover), nullptr);
        EXPECT_EQ(added, kITUNES_E_LIBRARYFULL)
            << std::hex << "0x" << static_cast<std::uint32_t>(added);
    }
    installComServer(nullptr);
    EXPECT_TRUE(player->track(id)->artworkFiles.empty());
    EXPECT_TRUE(kvtest::embeddedCover(file).empty());
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    player.reset();
    ASSERT_TRUE(mount.release()) << mount.error();
}

}  // namespace
}  // namespace kv::player
