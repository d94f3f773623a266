// The player's own library under a clean-up, with KivoroApp and the player
// program kv_player over the sample library:
//
// - Both programs die (SIGKILL, as a power cut or a crash) as soon as the
//   player's store holds the playlists the clean-up made: the analysis's
//   "Kivoro: Dirty", the identification's "Kivoro: Not Found" and the
//   apply's dated playlist in "Kivoro: Cleaned" (the player writes its
//   library file a moment after a change: it may not list them yet). At the
//   next start the player and its library file have every folder and
//   playlist with its files.
// - Both programs die right after the player saved its library file, and
//   the player's store loses its log: the next start takes in what the
//   library file held and the store lost.
// - The player's library folder is full, or made read-only, while an apply
//   with covers runs (the player stages each cover in its own folder): the
//   page hears that the player's library folder is to blame, not the
//   music's disk or files, the log says so for each file, and every file is
//   either as it was or wholly applied, as the player's library says after
//   the next start; with the folder back, the refused tracks apply.
// - The player's store is found damaged at the next start (a page of its
//   tracks overwritten while both were down): what the player's opening
//   found and did reaches the program's log and its page
//   ("playerLibraryRecovered"), not only the player's standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/player/library_file.h"
#include "platform/player/store/library_store.h"
#include "platform/player/stand_in_player.h"
#include "tests/app/e2e/both_programs.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/damaged_database.h"
#include "tests/support/scoped_mount.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::FileState;
using kvtest::e2e::PlayerPlaylists;
using kvtest::e2e::tagsOf;

const std::string kCleaned = "Kivoro: Cleaned/";
const std::string kNotFound = "Kivoro: Not Found/";
const std::string kDirty = "Kivoro: Dirty/";

// The files of the playlists directly inside the folder ("Kivoro: Dirty/"),
// one list a playlist.
std::vector<std::vector<std::string>> playlistsIn(const PlayerPlaylists& playlists,
                                                  const std::string& folder) {
    std::vector<std::vector<std::string>> out;
    for (const auto& [path, files] : playlists)
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path.find('/', folder.size()) == std::string::npos)
            out.push_back(files);
    return out;
}

bool holds(const PlayerPlaylists& playlists, const std::string& path) {
    return std::any_of(playlists.begin(), playlists.end(),
                       [&](const auto& playlist) { return playlist.first == path; });
}

std::string describe(const PlayerPlaylists& playlists) {
    std::string out;
    for (const auto& [path, files] : playlists)
        out += "  " + path + ": " + std::to_string(files.size()) + " files\n";
    return out.empty() ? "  (none)\n" : out;
}

class ThePlayersPlaylists : public BothPrograms {
protected:
    // The apply of every album shown but "Winter Pieces" (without a
    // cover); the files applied, sorted.
    std::vector<std::string> applyAllButWinterPieces() {
        const auto choices = everyShownTrack({"Winter Pieces"});
        EXPECT_GE(choices.size(), 8u);
        const auto reports = page_->apply(choices);
        EXPECT_TRUE(reports) << page_->error() << program_->log();
        std::vector<std::string> applied;
        if (!reports) return applied;
        for (const auto& report : *reports) {
            EXPECT_EQ(report.error, "") << report.trackId;
            applied.push_back(report.trackId);
        }
        std::sort(applied.begin(), applied.end());
        return applied;
    }

    // A file the catalogue does not know, in the music folder and in the
    // player's library: its identification finds nothing.
    std::string addUnknownFile() {
        const std::string file = musicFolder() + "/Nobody Known/Unheard/01 Unheard.mp3";
        fs::create_directories(fs::path(file).parent_path());
        gnsdktest::MusicShape shape;
        shape.seed = 909;
        shape.seconds = 14;
        const std::string wav = home_.file("unheard.wav");
        EXPECT_TRUE(gnsdktest::writeMusicWav(wav, shape));
        EXPECT_TRUE(gnsdktest::encodeMp3(wav, 128, file));
        std::string error;
        const auto player = kv::player::StandInPlayer::open(libraryFolder(), &error);
        EXPECT_TRUE(player) << error;
        if (!player) return file;
        kv::player::NewTrack track;
        track.location = file;
        track.name = "Unheard";
        track.artist = "Nobody Known";
        track.album = "Unheard";
        EXPECT_NE(player->addTrack(track), 0);
        return file;
    }
};

TEST_F(ThePlayersPlaylists, PlaylistsMadeJustBeforeAKillAreThereAtTheNextStart) {
    const std::string unknown = addUnknownFile();
    if (HasFailure()) return;
    startBoth();
    if (HasFatalFailure()) return;

    const auto counts = page_->analyze();
    ASSERT_TRUE(counts) << page_->error() << program_->log();
    const int dirty = counts->count("numberOfDirtyTracks") ? counts->at("numberOfDirtyTracks") : 0;
    ASSERT_GT(dirty, 0) << "the analysis found no dirty track to file";
    ASSERT_TRUE(page_->navigate("cleanUp")) << page_->error();
    identifyLibrary();
    if (HasFailure()) return;
    // The files the identification found nothing for.
    std::vector<std::string> notFound = page_->pendingBin();
    std::sort(notFound.begin(), notFound.end());
    ASSERT_TRUE(std::find(notFound.begin(), notFound.end(), unknown) != notFound.end())
        << "the unknown file was found";
    const std::vector<std::string> applied = applyAllButWinterPieces();
    if (HasFailure()) return;

    // The moment the player holds every playlist of the clean-up; the apply's
    // comes last.
    PlayerPlaylists seen;
    const bool filed = kvtest::waitUntil(
        [&] {
            seen = playlistsInTheStore();
            const auto cleaned = playlistsIn(seen, kCleaned);
            const auto notFoundOnes = playlistsIn(seen, kNotFound);
            const auto dirtyOnes = playlistsIn(seen, kDirty);
            return cleaned.size() == 1 && cleaned.front() == applied && notFoundOnes.size() == 1 &&
                   notFoundOnes.front() == notFound && dirtyOnes.size() == 1 &&
                   dirtyOnes.front().size() == size_t(dirty);
        },
        60s);
    signalBoth(SIGKILL);
    const Ends ends = waitForBoth();
    ASSERT_TRUE(filed) << "the clean-up's playlists never were in the player's store:\n"
                       << describe(seen) << program_->log();
    ASSERT_EQ(ends.programSignal, SIGKILL) << program_->log();
    for (const std::string& folder : {kCleaned, kNotFound, kDirty})
        EXPECT_TRUE(holds(seen, folder)) << folder;
    std::printf("the library file held the apply's playlist at the kill: %s\n",
                playlistsIn(playlistsInTheLibraryFile(), kCleaned).empty() ? "no" : "yes");

    // The next start: the programs' openings write the library file.
    startBoth();
    if (HasFatalFailure()) return;
    EXPECT_EQ(playlistsInTheLibraryFile(), seen) << "the library file after the next start";
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(playlistsOfThePlayer(), seen) << "the player's library after the next start";
    EXPECT_EQ(playlistsInTheLibraryFile(), seen) << "the library file after the player's end";
}

// Both programs die right after the player saved its library file with the
// apply's values and playlists, and the player's store then loses its log
// (a backup or sync tool copied the store without it, or the user removed
// it): the store goes back to before the apply. At the next start the
// player takes from its library file what the store lost, and reads again
// the files the apply wrote: after that one opening its store (read without
// an opening of the test's own) and its library file hold the apply's
// playlists and the files' titles.
TEST_F(ThePlayersPlaylists, AStoreThatLostItsLogAfterAKillTakesInItsLibraryFile) {
    startBoth();
    if (HasFatalFailure()) return;
    identifyLibrary();
    if (HasFailure()) return;
    const std::vector<std::string> applied = applyAllButWinterPieces();
    if (HasFailure()) return;

    // Saved: the library file lists the apply's playlist.
    PlayerPlaylists saved;
    const bool listed = kvtest::waitUntil(
        [&] {
            saved = playlistsInTheLibraryFile();
            const auto cleaned = playlistsIn(saved, kCleaned);
            return cleaned.size() == 1 && cleaned.front() == applied;
        },
        60s);
    signalBoth(SIGKILL);
    waitForBoth();
    ASSERT_TRUE(listed) << describe(saved) << program_->log();
    const std::string log = libraryFolder() + "/" + kv::player::kLibraryStoreName + "-wal";
    ASSERT_TRUE(fs::exists(log));
    fs::remove(log);

    startBoth();
    if (HasFatalFailure()) return;
    EXPECT_EQ(playlistsInTheStore(), saved);
    EXPECT_EQ(playlistsInTheLibraryFile(), saved);
    {
        std::string error;
        const auto store = kv::player::LibraryStore::attach(libraryFolder(), &error);
        ASSERT_TRUE(store) << error;
        kv::player::LibraryModel libraryFile;
        ASSERT_TRUE(libraryFile.load(libraryFolder(), &error)) << error;
        for (const std::string& file : applied) {
            const std::string title = tagsOf(file)["title"];
            const std::optional<std::int32_t> id = store->trackByLocation(file);
            ASSERT_TRUE(id) << file;
            EXPECT_EQ(store->track(*id)->name.value_or(""), title) << file << ", in the store";
            const kv::player::StoredTrack* listedTrack = libraryFile.trackByLocation(file);
            ASSERT_TRUE(listedTrack) << file;
            EXPECT_EQ(listedTrack->name.value_or(""), title) << file << ", in the library file";
        }
    }
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{});
}

// How the player's library folder fails during the apply.
struct FolderCase {
    const char* name;
    bool readOnly;      // made read-only while the programs run; else full
    const char* event;  // what the page hears
    const char* words;  // what the log says of each refused file
};
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class ThePlayersFolderFailingDuringAnApply : public BothPrograms,
                                             public ::testing::WithParamInterface<FolderCase> {
protected:
    // The player's library folder on a small file system of its own, and
    // the music inside it on another, with room: a full library folder is
    // not a full music disk, and a read-only one leaves the music writable.
    void SetUp() override {
        BothPrograms::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        library_ = std::make_unique<kvtest::ScopedMount>(
            kvtest::ScopedMount::smallFileSystemHolding(libraryFolder(), 16 * 1024 * 1024));
        ASSERT_TRUE(library_->mounted()) << library_->error();
        music_ = std::make_unique<kvtest::ScopedMount>(
            kvtest::ScopedMount::smallFileSystemHolding(musicFolder(), 64 * 1024 * 1024));
        ASSERT_TRUE(music_->mounted()) << music_->error();
    }
    void TearDown() override {
        BothPrograms::TearDown();
        readOnly_.reset();
        music_.reset();
        library_.reset();
    }

    // Files left under the library folder by a cover the player staged.
    std::vector<std::string> stagedImages() const {
        std::vector<std::string> staged;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(libraryFolder(), ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().extension() == ".adding") staged.push_back(it->path().string());
        return staged;
    }

    std::unique_ptr<kvtest::ScopedMount> library_, music_, readOnly_;
};

TEST_P(ThePlayersFolderFailingDuringAnApply, IsToldAsThePlayersAndLeavesNoFileTorn) {
    const FolderCase& c = GetParam();
    if (!startAndIdentify()) return;
    // Two albums with covers (refused: their covers cannot be staged), one
    // without.
    const auto choices = everyShownTrack({"Winter Pieces"});
    ASSERT_GE(choices.size(), 8u);

    if (c.readOnly) {
        readOnly_ =
            std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(libraryFolder()));
        ASSERT_TRUE(readOnly_->mounted()) << readOnly_->error();
    } else {
        ASSERT_GT(kvtest::fillFileSystem(libraryFolder()), 0u);
    }
    const std::int64_t since = page_->mark();
    const size_t logFrom = program_->log().size();
    const auto reports = page_->apply(choices);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    const std::string log = program_->log().substr(logFrom);

    EXPECT_EQ(page_->writeProblemsSince(since), std::vector<std::string>{c.event})
        << "what the page heard of the refused writes";
    std::map<std::string, std::string> errors;
    for (const auto& report : *reports) errors[report.trackId] = report.error;
    std::vector<std::string> applied;
    std::vector<pagescript::TrackChoice> refused;
    for (const auto& choice : choices) {
        const std::string& file = choice.fileName;
        SCOPED_TRACE(file);
        ASSERT_EQ(errors.count(file), 1u) << "no report";
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << "the audio was touched";
        if (errors[file].empty()) {
            applied.push_back(file);
            EXPECT_EQ(stateOf(file, before_[file]), FileState::applied);
            EXPECT_EQ(kvtest::embeddedCover(file).empty(), choice.coverArt.empty());
            continue;
        }
        refused.push_back(choice);
        EXPECT_EQ(tagsOf(file), before_[file]) << "refused, and changed";
        EXPECT_EQ(kvtest::embeddedCover(file), "");
        EXPECT_NE(log.find("the player did not write the file " + file + ": " + c.words),
                  std::string::npos)
            << "the log does not say why";
        EXPECT_NE(log.find(file + " is untouched: " + c.words), std::string::npos);
    }
    for (const auto& choice : choices)
        if (!choice.coverArt.empty()) {
            EXPECT_NE(errors[choice.fileName], "") << choice.fileName << ": its cover was staged";
        }
    for (const char* music : {"the disk is full", "the file or its folder is not writable"})
        EXPECT_EQ(log.find(music), std::string::npos) << "the music blamed: " << music << "\n"
                                                      << log;
    EXPECT_EQ(leftoverCopies(), std::vector<std::string>{});

    EXPECT_TRUE(quitBoth()) << program_->log();
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(appliedOrWritingFiles(), applied) << "the files offered to undo";

    // The folder back, as the user frees it; the next start.
    if (c.readOnly) {
        ASSERT_TRUE(readOnly_->release()) << readOnly_->error();
    } else {
        ASSERT_TRUE(fs::remove(libraryFolder() + "/filler"));
    }
    startBoth();
    if (HasFatalFailure()) return;
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{})
        << "the player's library and the files disagree after the next start";
    EXPECT_EQ(stagedImages(), std::vector<std::string>{});

    // The refused tracks, dropped and identified again, apply now, covers
    // and all.
    ASSERT_FALSE(refused.empty());
    std::vector<std::string> refusedFiles;
    for (const auto& choice : refused) refusedFiles.push_back(choice.fileName);
    ASSERT_TRUE(page_->drop(program_->pid(), refusedFiles)) << page_->error() << program_->log();
    ASSERT_TRUE(page_->identify()) << page_->error() << program_->log();
    const auto offered = everyShownTrack({"Winter Pieces"});
    for (const auto& choice : refused)
        ASSERT_TRUE(std::any_of(offered.begin(), offered.end(),
                                [&](const auto& shown) {
                                    return shown.fileName == choice.fileName &&
                                           shown.coverArt == choice.coverArt;
                                }))
            << choice.fileName << " is not offered again with its cover";
    const auto again = page_->apply(refused);
    ASSERT_TRUE(again) << page_->error() << program_->log();
    for (const auto& report : *again) EXPECT_EQ(report.error, "") << report.trackId;
    for (const auto& choice : refused) {
        SCOPED_TRACE(choice.fileName);
        EXPECT_EQ(stateOf(choice.fileName, before_[choice.fileName]), FileState::applied);
        EXPECT_EQ(kvtest::embeddedCover(choice.fileName).empty(), choice.coverArt.empty());
        EXPECT_EQ(kvtest::audioDigest(choice.fileName), audio_[choice.fileName]);
    }
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{});
    EXPECT_EQ(leftoverCopies(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folder, ThePlayersFolderFailingDuringAnApply,
                         ::testing::Values(FolderCase{"Full", false, "playerLibraryFull",
                                                      "the player's library folder is full"},
                                           FolderCase{
                                               "ReadOnly", true, "playerLibraryNotWritable",
                                               "the player's library folder is not writable"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program opens the player's library first at its start (the player
// program's opening comes after and finds the store sound).
class ThePlayersStore : public BothPrograms {};

TEST_F(ThePlayersStore, FoundDamagedAtTheStartIsToldTheProgramsLogAndPage) {
    startBoth();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(quitBoth()) << program_->log();
    const std::string store = libraryFolder() + "/" + kv::player::kLibraryStoreName;
    ASSERT_FALSE(fs::exists(store + "-wal")) << "both closed the store cleanly";
    ASSERT_TRUE(kvtest::damageSqliteTable(store, "tracks"));

    const size_t logFrom = program_->log().size();
    startBoth();
    if (HasFatalFailure()) return;
    // The main page announces its load, as its script does once loaded.
    ASSERT_NO_THROW(console_->send("onApplicationLoad", "'PipeKivoro'"));
    std::vector<std::string> told;
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            told = pageMessages("playerLibraryRecovered");
            return !told.empty();
        },
        60s))
        << "the page heard nothing of the player's library\n"
        << program_->log();
    EXPECT_EQ(told.size(), 1u) << "told once";
    const std::string said = "the library store in " + libraryFolder() + " is damaged";
    EXPECT_NE(told.front().find(said), std::string::npos) << told.front();
    EXPECT_NE(told.front().find("Player Library (damaged "), std::string::npos)
        << "where it is kept: " << told.front();
    const std::string log = program_->log().substr(logFrom);
    EXPECT_NE(log.find("the player's library: " + said), std::string::npos) << log;
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{});
}

}  // namespace
