// Whatever a clean-up changed can be put back, on a machine that fails as
// real ones do, in the running program (KivoroApp with the real player
// stand-in, the page driven through its console, the files read back with
// ffprobe):
//
// - The program is killed (SIGKILL) in the middle of an apply: after the
//   undo values of a track are stored and before its file, in the middle of
//   a track's write, after a file and before its row is marked done, half
//   way through an album. At each next start every file is untouched, fully
//   applied or offered to undo, and an undo brings back every value each
//   file held before, with its audio untouched.
// - The database cannot be written (its folder read-only, its disk full,
//   its write lock held by another program): an apply changes no file and
//   the page hears why.
//
// The kill points are the stand-in player's (platform/player/kill_points.h):
// the program dies as the n-th call of a name begins or returns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/console/console_client.h"
#include "platform/player/itunes_interfaces.h"
#include "platform/player/stand_in_player.h"
#include "tests/app/e2e/sample_library_program.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/scoped_mount.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::FileState;
using kvtest::e2e::kAccountKey;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;
using pagescript::ShownAlbum;
using Strings = std::vector<std::string>;

// Whether the player writes each value into the media file as it is put,
// or a track's values as one set (at its next call that is not a change).
// The kill points inside a track's write depend on it: only the first kind
// can leave a file written in part, and the file is whole after the last
// put of a track in the first kind, after its read-back in the second.
bool playerWritesEachValue(const std::string& folder, const std::string& mp3) {
    using namespace kv::player;
    fs::create_directories(folder);
    const std::string file = folder + "/probe.mp3";
    fs::copy_file(mp3, file, fs::copy_options::overwrite_existing);
    std::string error;
    const auto player = StandInPlayer::open(folder, &error);
    EXPECT_TRUE(player) << error;
    if (!player) return true;
    NewTrack track;
    track.location = file;
    track.name = "before";
    player->addTrack(track);
    void* raw = nullptr;
    EXPECT_EQ(player->createInstance(kCLSID_iTunesApp, nullptr, IiTunes::kIid, &raw), kS_OK);
    const ComPtr<IiTunes> app = ComPtr<IiTunes>::adopt(static_cast<IiTunes*>(raw));
    ComPtr<IITPlaylist> library;
    ComPtr<IITTrackCollection> tracks;
    ComPtr<IITTrack> first;
    EXPECT_EQ(app->get_LibraryPlaylist(library.put()), kS_OK);
    EXPECT_EQ(library->get_Tracks(tracks.put()), kS_OK);
    EXPECT_EQ(tracks->get_Item(1, first.put()), kS_OK);
    EXPECT_EQ(first->put_Name(ComText::fromUtf8("after")), kS_OK);
    return kvtest::probeTags(file)["title"] == "after";
}

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class UndoSafetyInTheProgram : public kvtest::e2e::SampleLibraryProgram {
protected:
    void TearDown() override {
        page_.reset();
        console_.reset();
        unsetenv("KV_PLAYER_KILL_POINTS");
        SampleLibraryProgram::TearDown();
    }

    // Starts the program (the first time docked at the player) with the
    // player's kill points, and brings its page to the clean-up page with
    // the account key entered and cleaned files marked in their comment.
    void start(const std::string& killPoints) {
        page_.reset();
        console_.reset();
        if (killPoints.empty())
            unsetenv("KV_PLAYER_KILL_POINTS");
        else
            setenv("KV_PLAYER_KILL_POINTS", killPoints.c_str(), 1);
        if (starts_++ == 0) {
            startDocked();
            if (HasFatalFailure()) return;
        } else {
            ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"},
                                        home_.file("stdout" + std::to_string(starts_) + ".txt")));
        }
        console_ = std::make_unique<xre::console::ConsoleClient>();
        ASSERT_NO_THROW(console_->connect(consolePath(), 30s));
        page_ = std::make_unique<pagescript::CleanupPageScript>(*console_, 120s);
        ASSERT_TRUE(page_->waitForStartPage()) << page_->error() << program_->log();
        ASSERT_TRUE(page_->navigate("cleanUp")) << page_->error();
        ASSERT_TRUE(page_->setPreferences({{"serialNumber", kAccountKey}, {"tagComments", "1"}}))
            << page_->error();
    }

    // The first start: the import, a drop of the whole library and its
    // identification; the albums shown.
    std::vector<ShownAlbum> identifyLibrary() {
        for (const std::string& file : files()) {
            before_[file] = tagsOf(file);
            audio_[file] = kvtest::audioDigest(file);
            EXPECT_FALSE(audio_[file].empty()) << file;
        }
        EXPECT_TRUE(kvtest::waitUntil(
            [&] {
                return kvtest::e2e::sqliteCount(
                           database(), "SELECT count(*) FROM track_info WHERE state = 0") >= 10;
            },
            60s, idling()))
            << program_->log();
        const auto taken = page_->drop(program_->pid(), {musicFolder()});
        EXPECT_TRUE(taken) << page_->error() << program_->log();
        EXPECT_TRUE(page_->identify()) << page_->error() << program_->log();
        const std::vector<ShownAlbum> albums = page_->shownAlbums();
        EXPECT_EQ(albums.size(), 3u) << program_->log();
        return albums;
    }

    // Waits until the restored page shows the album of this title, and
    // offers to undo every file whose write never finished.
    void waitForRestore(const std::string& albumTitle, const Strings& unfinished) {
        ASSERT_TRUE(kvtest::waitUntil(
            [&] {
                if (!albumTitled(page_->shownAlbums(), albumTitle)) return false;
                const Strings offered = page_->undoBin();
                for (const std::string& file : unfinished)
                    if (!contains(offered, file)) return false;
                return true;
            },
            60s, idling()))
            << "album " << albumTitle << " or the undo offers not restored\n"
            << program_->log();
    }

    // Applies the album and waits for the program to die at its kill point.
    void applyUntilKilled(const std::string& albumTitle) {
        const std::vector<ShownAlbum> shown = page_->shownAlbums();
        const ShownAlbum* album = albumTitled(shown, albumTitle);
        ASSERT_TRUE(album) << albumTitle;
        applied_[albumTitle] = choicesOf(*album);
        ASSERT_TRUE(page_->requestApply(applied_[albumTitle])) << page_->error();
        program_->waitForExit(60s);
        ASSERT_EQ(program_->endingSignal(), SIGKILL)
            << "the program did not die at its kill point\n"
            << program_->log();
    }

    // What the database holds, read while the program is down: the files
    // with applied values, and those whose write never finished.
    Strings appliedFiles() {
        return kvtest::RawSqlite(database()).column(
            "select t.Filename from track t join track_info i on i.trackId = t.id where i.state "
            "= 1 order by t.Filename");
    }
    Strings unfinishedFiles() {
        return kvtest::RawSqlite(database()).column(
            "select t.Filename from track t join writing_tracks w on w.trackId = t.id order by "
            "t.Filename");
    }
    // Of those, the files of a group whose write had not yet begun.
    Strings neverBegunFiles() {
        return kvtest::RawSqlite(database()).column(
            "select t.Filename from track t join unreached_tracks u on u.trackId = t.id order by "
            "t.Filename");
    }

    FileState stateOf(const std::string& file) {
        return SampleLibraryProgram::stateOf(file, before_[file]);
    }

    // Every file of the album that was killed is untouched, fully applied
    // or offered to undo; a file written in part is always offered. The
    // states found, in apply order.
    std::vector<FileState> checkAfterKill(const std::string& albumTitle, const Strings& applied,
                                          const Strings& unfinished) {
        std::vector<FileState> states;
        for (const auto& choice : applied_[albumTitle]) {
            const std::string& file = choice.fileName;
            SCOPED_TRACE(file);
            const FileState state = stateOf(file);
            states.push_back(state);
            EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << "the audio was touched";
            if (state != FileState::untouched) {
                EXPECT_TRUE(contains(applied, file)) << "changed, and not offered to undo";
            }
            if (state == FileState::partly) {
                EXPECT_TRUE(contains(unfinished, file)) << "written in part, and not offered";
            }
        }
        return states;
    }

    std::unique_ptr<xre::console::ConsoleClient> console_;
    std::unique_ptr<pagescript::CleanupPageScript> page_;
    int starts_ = 0;
    std::map<std::string, Tags> before_;
    std::map<std::string, std::string> audio_;
    std::map<std::string, std::vector<pagescript::TrackChoice>> applied_;
};

// Each start applies one album and is killed at one point of it; the next
// start looks at what it left. The last start undoes every file that
// changed.
TEST_F(UndoSafetyInTheProgram, AProgramKilledMidApplyLeavesEveryFileUndoable) {
    std::string mp3;
    for (const std::string& file : files())
        if (fs::path(file).extension() == ".mp3") mp3 = file;
    const bool eachValue = playerWritesEachValue(home_.file("probe-player"), mp3);
    struct Kill {
        const char* album;
        std::string killPoints;
        // The files' states in apply order that this kill point leaves.
        std::vector<FileState> leaves;
        // The first file is whole and its row not yet marked done.
        bool firstWrittenNotMarked;
    };
    const Kill kills[] = {
        // The third track's undo values are stored, its file not yet
        // touched: half way through the album.
        {"Harbour Songs",
         "before:IITFileOrCDTrack::put_AlbumArtist:3",
         {FileState::applied, FileState::applied, FileState::untouched},
         false},
        // In the middle of the second track's write.
        {"Night Drives, Vol. 2",
         "before:IITTrack::put_Name:2",
         {FileState::applied, eachValue ? FileState::partly : FileState::untouched,
          FileState::untouched},
         false},
        // The first track's file is written whole (its comment mark is the
        // last value), its row not yet marked done.
        {"Winter Pieces",
         eachValue ? "after:IITTrack::put_Comment:1" : "after:IITTrack::get_Comment:2",
         {FileState::applied, FileState::untouched},
         true},
    };

    start(kills[0].killPoints);
    if (HasFatalFailure()) return;
    identifyLibrary();
    if (HasFailure()) return;
    applyUntilKilled(kills[0].album);
    if (HasFatalFailure()) return;

    Strings changed;
    for (size_t k = 0; k < std::size(kills); ++k) {
        const Kill& kill = kills[k];
        SCOPED_TRACE(kill.killPoints);
        const Strings applied = appliedFiles();
        const Strings unfinished = unfinishedFiles();
        const std::vector<FileState> states = checkAfterKill(kill.album, applied, unfinished);
        // A write that never began is taken back at the next start, and its
        // file is not offered to undo.
        Strings offered;
        const Strings neverBegun = neverBegunFiles();
        for (const std::string& file : neverBegun)
            EXPECT_EQ(stateOf(file), FileState::untouched) << file << " was written";
        for (const std::string& file : unfinished)
            if (!contains(neverBegun, file)) offered.push_back(file);
        EXPECT_EQ(states, kill.leaves) << "the kill point was not where it was meant to be";
        if (kill.firstWrittenNotMarked) {
            EXPECT_TRUE(contains(unfinished, applied_[kill.album].front().fileName));
        }
        for (const auto& choice : applied_[kill.album])
            if (contains(applied, choice.fileName)) changed.push_back(choice.fileName);

        const bool last = k + 1 == std::size(kills);
        start(last ? "" : kills[k + 1].killPoints);
        if (HasFatalFailure()) return;
        waitForRestore(last ? kill.album : kills[k + 1].album, offered);
        if (HasFatalFailure()) return;
        if (!last) {
            applyUntilKilled(kills[k + 1].album);
            if (HasFatalFailure()) return;
        }
    }

    // Undo: every file back as it was.
    const auto reports = page_->undo(changed);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]);
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]);
    }
    EXPECT_TRUE(unfinishedFiles().empty()) << "an undone file is no longer offered";
    EXPECT_TRUE(endProgram()) << program_->log();
}

// An apply into a database that cannot take the undo values: no file
// changes, every track's report says why, and the album stays for later.
TEST_F(UndoSafetyInTheProgram, AnApplyTheDatabaseCannotRecordChangesNoFile) {
    start("");
    if (HasFatalFailure()) return;
    identifyLibrary();
    if (HasFailure()) return;
    ASSERT_TRUE(endProgram()) << program_->log();
    const std::string folder = userDataFolder();

    struct Case {
        const char* name;
        const char* error;  // what the page hears
        int sqliteCode;     // what SQLite said
    };
    for (const Case& c : {Case{"folder read-only", "databaseNotWritable", SQLITE_READONLY},
                          Case{"disk full", "databaseFull", SQLITE_FULL},
                          Case{"write lock held by another program", "databaseNotWritable",
                               SQLITE_BUSY}}) {
        SCOPED_TRACE(c.name);
        const std::string which = c.name;
        std::unique_ptr<kvtest::ScopedMount> mount;
        std::unique_ptr<kvtest::RawSqlite> other;
        if (which == "folder read-only") {
            mount = std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(folder));
            ASSERT_TRUE(mount->mounted()) << mount->error();
        } else if (which == "disk full") {
            // The folder on a small file system of its own, with its files
            // and no room left.
            mount = std::make_unique<kvtest::ScopedMount>(
                kvtest::ScopedMount::smallFileSystemHolding(folder, 8 * 1024 * 1024));
            ASSERT_TRUE(mount->mounted()) << mount->error();
        }
        start("");
        if (HasFatalFailure()) return;
        waitForRestore("Harbour Songs", {});
        if (HasFatalFailure()) return;
        if (which == "disk full") {
            ASSERT_GT(kvtest::fillFileSystem(folder), 0u);
        }
        if (which == "write lock held by another program") {
            other = std::make_unique<kvtest::RawSqlite>(database());
            other->mustExec("BEGIN IMMEDIATE;");
        }
        std::map<std::string, std::string> bytes;
        const std::vector<ShownAlbum> shown = page_->shownAlbums();
        const ShownAlbum* album = albumTitled(shown, "Harbour Songs");
        ASSERT_TRUE(album);
        const auto choices = choicesOf(*album);
        for (const auto& choice : choices) bytes[choice.fileName] = kvtest::readFile(choice.fileName);

        const auto reports = page_->apply(choices);
        ASSERT_TRUE(reports) << page_->error() << program_->log();
        ASSERT_EQ(reports->size(), choices.size());
        for (const auto& report : *reports) EXPECT_EQ(report.error, c.error) << report.trackId;
        for (const auto& choice : choices)
            EXPECT_TRUE(kvtest::readFile(choice.fileName) == bytes[choice.fileName])
                << choice.fileName << " was written";
        EXPECT_TRUE(albumTitled(page_->shownAlbums(), "Harbour Songs"))
            << "the album stays for another apply";
        EXPECT_TRUE(program_->logHas("unable to store the undo record of " +
                                     choices.front().fileName + " (" +
                                     std::to_string(c.sqliteCode) + ")"))
            << program_->log();
        other.reset();
        EXPECT_TRUE(endProgram()) << program_->log();
        if (mount) {
            ASSERT_TRUE(mount->release()) << mount->error();
        }
    }
    EXPECT_TRUE(appliedFiles().empty());
}

}  // namespace
