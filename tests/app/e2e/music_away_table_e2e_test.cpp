// Every write answered for what its file got, while the music is away or
// cannot take the write: KivoroApp and the player program kv_player over the
// sample library, an apply of every identified album (with covers, so that
// files grow and are written through a copy), and the music
// - on a drive (an ext2 image on a loop device) pulled in the middle of a
//   write, or as the apply begins, and put back at its own path, or at
//   another path first;
// - with one file renamed away before the apply, KivoroApp killed during it,
//   or the power cut (tests/support/power_cut), and both started again;
// - in a folder nobody can write (a read-only mount);
// - on a full disk (a small file system, filled).
// Each on the library every user starts with, built by the player from its
// library file (it has not read a file yet), and on one the player has read.
//
// Every row checks: a track reported done has its file holding the write,
// and a track reported failed has its file untouched; the page is told why;
// a track that failed keeps its undo record and is neither kept applied nor
// offered to undo; once the music is back an undo brings every file back as
// it was, except the title the user typed into a file while it was away;
// the player's library and its library file agree with the files; and no
// copy of a write ("<file>.kvwrite") is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/player/loop_drive.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/player/other_tag_writer.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/power_cut/power_cut_disk.h"
#include "tests/support/scoped_mount.h"
#include "tools/kv_page_script/page_payloads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::FileState;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;
using Strings = std::vector<std::string>;

constexpr const char* kKillPoints = "KV_PLAYER_KILL_POINTS";
// Where the program stops itself for the drive to go (kill_points.h): the
// second copy of a write synced and not yet renamed over its file.
constexpr const char* kInTheMiddleOfACopy = "stop:MediaFile::copyWritten:2";
// The program dies with the fourth file written; the file renamed away is
// among the apply's first three, one the player has not read where there is
// one.
constexpr const char* kAfterTheRenamedFilesTurn = "after:MediaFile::written:4";
constexpr size_t kRenamedChoices = 3;
// What a full disk has left: less than any file of the sample.
constexpr std::uintmax_t kRoomLeft = 96 * 1024;
const std::string kUsersTitle = "Typed While It Was Away";

// Rewrites a library file as another player writes it: Python's plistlib,
// without the keys that only this player writes ("Stand-In ...").
constexpr const char* kOtherPlayersLibraryFile = R"(import plistlib, sys
def own(d):
    return {k: v for k, v in d.items() if not k.startswith("Stand-In")}
with open(sys.argv[1], "rb") as f:
    library = own(plistlib.load(f))
library["Tracks"] = {k: own(v) for k, v in library["Tracks"].items()}
library["Playlists"] = [own(p) for p in library.get("Playlists", [])]
with open(sys.argv[1], "wb") as f:
    plistlib.dump(library, f, sort_keys=False)
)";

enum class Library {
    kFromItsFile,      // built from the library file: no file read yet
    kReadByThePlayer,  // every file read by the player
};

enum class Away {
    kDrivePulled,        // the drive pulled in the middle of a write
    kFileRenamed,        // one file renamed away before the apply
    kFolderNotWritable,  // the music folder mounted read-only
    kDiskFull,           // the music's file system full
};

// How the apply ends, for the renamed file.
enum class Ending { kAnswered, kProgramKilled, kPowerCut };

struct Row {
    const char* name;
    Away away;
    // Where the program stops for the drive to go; none: the drive goes as
    // the apply is asked for. (The program reads a group of up to 20 tracks
    // before it writes them: the sample's apply is one group, so this is
    // where every group after the first stands in a larger apply.)
    const char* pulledAt = nullptr;
    // The drive comes back at another path first, then at its own.
    bool backElsewhereFirst = false;
    Ending ending = Ending::kAnswered;
    // The event that tells the page why the player refused, and the words
    // the program's log gives each refused track (none: the tracks' own
    // errors say the file is away).
    const char* event = nullptr;
    const char* because = nullptr;
};

const Row kRows[] = {
    {"DrivePulledInACopyBackAtItsPath", Away::kDrivePulled, kInTheMiddleOfACopy},
    {"DrivePulledBeforeItsReadsBackElsewhereFirst", Away::kDrivePulled, nullptr, true},
    {"FileRenamedProgramKilled", Away::kFileRenamed, nullptr, false, Ending::kProgramKilled},
    {"FileRenamedPowerCut", Away::kFileRenamed, nullptr, false, Ending::kPowerCut},
    {"FolderNotWritable", Away::kFolderNotWritable, nullptr, false, Ending::kAnswered,
     "musicFileNotWritable", "the file or its folder is not writable"},
    {"DiskFull", Away::kDiskFull, nullptr, false, Ending::kAnswered, "musicDiskFull",
     "the disk is full"},
};

using Case = std::tuple<Row, Library>;
void PrintTo(const Row& r, std::ostream* out) {
    *out << r.name;
}
void PrintTo(Library library, std::ostream* out) {
    *out << (library == Library::kFromItsFile ? "from its library file" : "read by the player");
}

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether the process stopped itself (its state in /proc is "T").
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'T';
}

class WritesWhileTheMusicIsAway : public BothPrograms, public ::testing::WithParamInterface<Case> {
protected:
    const Row& row() const { return std::get<0>(GetParam()); }
    Library library() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        BothPrograms::SetUp();
        if (HasFatalFailure()) return;
        if (library() == Library::kFromItsFile) startFromALibraryFile();
        if (HasFatalFailure()) return;
        if (row().away == Away::kDrivePulled) putTheMusicOnADrive();
        if (row().away == Away::kDiskFull) {
            // The music on a small file system of its own, at the same paths.
            full_ = std::make_unique<kvtest::ScopedMount>(
                kvtest::ScopedMount::smallFileSystemHolding(musicFolder(), 16 * 1024 * 1024));
            ASSERT_TRUE(full_->mounted()) << full_->error();
        }
        if (row().ending == Ending::kPowerCut) {
            disk_ = std::make_unique<kvtest::PowerCutDisk>(
                Strings{samples(), home_.file("home/.local/share")}, home_.file("power-cut"));
            disk_->applyToEnvironment();
        }
    }
    void TearDown() override {
        unsetenv(kKillPoints);
        if (program_ && program_->running()) ::kill(program_->pid(), SIGCONT);
        BothPrograms::TearDown();
        disk_.reset();
        readOnly_.reset();
        full_.reset();
        drive_.reset();
    }

    // The library as a user brings it: the library file of another player
    // (without the keys only this player writes, its files' identities
    // among them), and no store; the player builds its store from the file
    // and has read no media file yet.
    void startFromALibraryFile() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(libraryFolder(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Player Library", 0) == 0) fs::remove(entry.path());
        }
        ASSERT_EQ(kvtest::runChild({"/usr/bin/python3", "-c", kOtherPlayersLibraryFile,
                                    libraryFolder() + "/iTunes Music Library.xml"}),
                  0);
    }

    // The music's files moved onto a drive mounted at the music folder.
    void putTheMusicOnADrive() {
        const std::string held = musicFolder() + ".held";
        fs::rename(musicFolder(), held);
        drive_ = std::make_unique<kvtest::LoopDrive>(home_.file("drive.img"), musicFolder(),
                                                     64 * 1024 * 1024);
        ASSERT_TRUE(drive_->mounted()) << drive_->error();
        fs::remove_all(musicFolder() + "/lost+found");
        fs::copy(held, musicFolder(), fs::copy_options::recursive);
        fs::remove_all(held);
    }

    // Where the user finds the file while it is away (the drive in another
    // computer, or at its other path; the renamed file), or where it is.
    std::string whereNow(const std::string& file) const {
        if (!elsewhere_.empty()) return elsewhere_ + file.substr(musicFolder().size());
        if (file == renamed_) return home_.file(fs::path(file).filename().string());
        return file;
    }

    // The files of the player's tracks that keep no identity of their
    // file: the player has not read them.
    Strings unreadFiles() const {
        return kvtest::RawSqlite(libraryFolder() + "/Player Library.sqlite")
            .column(
                "select location from tracks where location is not null and file_identity "
                "is null order by location");
    }

    // The apply, with the music going away at the row's moment; the
    // reports the page heard (none for a track whose turn did not come).
    std::vector<pagescript::TrackReport> applyWhileAway() {
        switch (row().away) {
            case Away::kDrivePulled:
                return applyAndPullTheDrive();
            case Away::kFileRenamed:
                return applyWithAFileRenamed();
            case Away::kFolderNotWritable:
                readOnly_ = std::make_unique<kvtest::ScopedMount>(
                    kvtest::ScopedMount::readOnly(musicFolder()));
                EXPECT_TRUE(readOnly_->mounted()) << readOnly_->error();
                break;
            case Away::kDiskFull: {
                // Room for part of a copy: each write begins, and the disk
                // fills part way through it.
                EXPECT_GT(kvtest::fillFileSystem(musicFolder()), 0u);
                const std::string filler = musicFolder() + "/filler";
                fs::resize_file(filler, fs::file_size(filler) - kRoomLeft);
                break;
            }
        }
        const auto reports = page_->apply(choices_);
        EXPECT_TRUE(reports) << page_->error() << program_->log();
        return reports ? *reports : std::vector<pagescript::TrackReport>{};
    }

    std::vector<pagescript::TrackReport> applyAndPullTheDrive() {
        if (row().pulledAt == nullptr) {
            EXPECT_TRUE(drive_->pull()) << drive_->error();
            const auto reports = page_->apply(choices_);
            EXPECT_TRUE(reports) << page_->error() << program_->log();
            return reports ? *reports : std::vector<pagescript::TrackReport>{};
        }
        auto applying = std::async(std::launch::async, [&] { return page_->apply(choices_); });
        const pid_t pid = program_->pid();
        kvtest::waitUntil(
            [&] { return stopped(pid) || applying.wait_for(0s) == std::future_status::ready; },
            120s);
        const bool inTheMiddle = stopped(pid);
        EXPECT_TRUE(inTheMiddle) << "the apply ended before the drive was pulled";
        if (inTheMiddle) {
            EXPECT_TRUE(drive_->pull()) << drive_->error();
            ::kill(pid, SIGCONT);
        }
        const auto reports = applying.get();
        EXPECT_TRUE(reports) << page_->error() << program_->log();
        return reports ? *reports : std::vector<pagescript::TrackReport>{};
    }

    // KivoroApp dies after the renamed file's turn, the player with it, and
    // with the power cut only what was synced is left. Both start again with
    // the file still away.
    std::vector<pagescript::TrackReport> applyWithAFileRenamed() {
        const Strings unread = unreadFiles();
        renamed_ = choices_.at(kRenamedChoices - 1).fileName;
        for (size_t i = kRenamedChoices; i-- > 0;)
            if (contains(unread, choices_.at(i).fileName)) renamed_ = choices_[i].fileName;
        if (library() == Library::kFromItsFile) {
            EXPECT_TRUE(contains(unread, renamed_)) << "the player has read every file renamed";
        }
        fs::rename(renamed_, whereNow(renamed_));
        if (disk_) disk_->markAllSynced();
        EXPECT_TRUE(page_->requestApply(choices_)) << page_->error();
        program_->waitForExit(120s);
        EXPECT_EQ(program_->endingSignal(), SIGKILL)
            << "KivoroApp did not die where it was meant to\n"
            << program_->log();
        std::vector<pagescript::TrackReport> reports;
        for (const std::string& payload : pageMessages("tracksSaved"))
            for (auto& report : pagescript::trackReports(payload)) reports.push_back(report);
        if (playerProgram_) playerProgram_->signal(SIGKILL);
        waitForBoth();
        if (disk_) cut_ = disk_->cut().text();
        startAndSettle();
        return reports;
    }

    // The user types a title into the file where it is while away, with a
    // tag editor of their own; its tags as it was before the apply, with
    // that title.
    void typeATitle(const std::string& file) {
        ASSERT_TRUE(kvtest::editTagsElsewhere(whereNow(file), {{"TITLE", {kUsersTitle}}},
                                              kvtest::Id3v2Save::asItWas))
            << whereNow(file);
        before_[file]["title"] = kUsersTitle;
        ASSERT_EQ(tagsOf(whereNow(file)), before_[file]) << "the edit changed more than its title";
    }

    // The drive in another computer, or back at another path: `folder`.
    void driveAt(const std::string& folder) {
        ASSERT_TRUE(drive_->mountAt(folder)) << drive_->error();
        elsewhere_ = folder == musicFolder() ? std::string() : folder;
    }

    // Whether a line of the program's log names the file and says `words`.
    bool logSays(const std::string& file, const std::string& words) const {
        std::istringstream log(program_->log());
        for (std::string line; std::getline(log, line);)
            if (line.find(file) != std::string::npos && line.find(words) != std::string::npos)
                return true;
        return false;
    }

    // The title the program keeps as the file's undo value: its title, or
    // the file's name for an untitled file, as the player shows it.
    std::string shownTitle(const std::string& file) const {
        const Tags& tags = before_.at(file);
        const auto title = tags.find("title");
        return title == tags.end() ? fs::path(file).stem().string() : title->second;
    }

    std::vector<pagescript::TrackChoice> choices_;
    std::unique_ptr<kvtest::LoopDrive> drive_;
    std::unique_ptr<kvtest::ScopedMount> readOnly_, full_;
    std::unique_ptr<kvtest::PowerCutDisk> disk_;
    std::string elsewhere_;  // the drive's other path while it is there
    std::string renamed_;    // the file renamed away
    std::string cut_;        // what the power cut put back
};

TEST_P(WritesWhileTheMusicIsAway, EveryTrackIsAnsweredForWhatItsFileGot) {
    const Row& r = row();
    std::string rules = r.pulledAt != nullptr ? r.pulledAt : "";
    if (r.ending != Ending::kAnswered)
        rules += (rules.empty() ? "" : ",") + std::string(kAfterTheRenamedFilesTurn);
    if (!rules.empty()) setenv(kKillPoints, rules.c_str(), 1);
    const bool identified = startAndIdentify();
    unsetenv(kKillPoints);
    if (!identified) return;
    // The import and the identification read some tracks; from a library
    // file, the player has not read every file yet.
    if (library() == Library::kFromItsFile)
        ASSERT_FALSE(unreadFiles().empty()) << "the player has read every file already";
    else
        ASSERT_EQ(unreadFiles(), Strings{}) << "the player has not read every file";
    // In the order of their files, so that each row's moment falls on the
    // same track at every run.
    choices_ = everyShownTrack();
    std::sort(choices_.begin(), choices_.end(),
              [](const auto& a, const auto& b) { return a.fileName < b.fileName; });
    ASSERT_GE(choices_.size(), 8u);
    const std::int64_t applyFrom = page_->mark();

    const std::vector<pagescript::TrackReport> reports = applyWhileAway();
    if (HasFatalFailure()) return;
    SCOPED_TRACE("what the power cut put back:\n" + cut_);
    std::map<std::string, std::string> errorOf;
    for (const auto& report : reports) errorOf[report.trackId] = report.error;
    Strings failed;
    for (const auto& [file, error] : errorOf)
        if (!error.empty()) failed.push_back(file);

    // The page: why the player refused, while the music is still away.
    if (r.event != nullptr) {
        std::string heard;
        for (const auto& [file, error] : errorOf) heard += file + ": " + error + "\n";
        EXPECT_TRUE(contains(page_->writeProblemsSince(applyFrom), r.event))
            << "the page was not told " << r.event << "; the tracks' errors:\n"
            << heard;
        EXPECT_FALSE(failed.empty()) << "no track was refused";
        for (const std::string& file : failed)
            EXPECT_TRUE(logSays(file, r.because))
                << file << ": the log does not say \"" << r.because << "\"\n"
                << program_->log();
    }
    if (!renamed_.empty()) {
        ASSERT_TRUE(errorOf.count(renamed_))
            << "the renamed file's turn did not come before the program died";
        EXPECT_NE(errorOf[renamed_], "") << "reported saved while its file was away";
        if (!contains(failed, renamed_)) failed.push_back(renamed_);
    }
    // A track that failed keeps its undo record, and is neither kept
    // applied nor offered to undo.
    const Strings applied = appliedOrWritingFiles();
    const Strings offered = page_->undoBin();
    for (const std::string& file : failed) {
        SCOPED_TRACE(file);
        EXPECT_EQ(undoValue(file, "TrackTitle"), shownTitle(file)) << "its undo record is gone";
        EXPECT_FALSE(contains(applied, file)) << "kept applied, and never written";
        EXPECT_FALSE(contains(offered, file)) << "offered to undo, and never written";
    }

    // The user types a title into a file that was away (or refused), where
    // it is; the drive comes back at another path first, where no write
    // reaches it; then the music is back at its place.
    std::string typedInto = renamed_;
    switch (r.away) {
        case Away::kDrivePulled: {
            driveAt(r.backElsewhereFirst ? libraryFolder() + "/Music 1"
                                         : home_.file("another computer"));
            if (HasFatalFailure()) return;
            for (const auto& choice : choices_)
                if (typedInto.empty() &&
                    tagsOf(whereNow(choice.fileName)) == before_[choice.fileName])
                    typedInto = choice.fileName;
            ASSERT_NE(typedInto, "") << "the drive went after every file was written";
            typeATitle(typedInto);
            if (r.backElsewhereFirst) {
                std::map<std::string, Tags> there;
                for (const std::string& file : files()) there[file] = tagsOf(whereNow(file));
                const auto undone = page_->undo(files());
                ASSERT_TRUE(undone) << page_->error() << program_->log();
                for (const auto& report : *undone)
                    EXPECT_TRUE(report.error != "" ||
                                there[report.trackId] == before_[report.trackId])
                        << report.trackId << ": undone while its file was at another path";
                for (const std::string& file : files())
                    EXPECT_EQ(tagsOf(whereNow(file)), there[file])
                        << file << ": written at another path";
            }
            ASSERT_TRUE(drive_->unmount()) << drive_->error();
            driveAt(musicFolder());
            break;
        }
        case Away::kFileRenamed:
            typeATitle(renamed_);
            fs::rename(whereNow(renamed_), renamed_);
            renamed_.clear();
            break;
        case Away::kFolderNotWritable:
        case Away::kDiskFull:
            if (readOnly_) {
                ASSERT_TRUE(readOnly_->release()) << readOnly_->error();
            }
            if (full_) fs::remove(musicFolder() + "/filler");
            typedInto = failed.empty() ? choices_.front().fileName : failed.front();
            typeATitle(typedInto);
            break;
    }
    if (HasFatalFailure()) return;

    // Every track reported done has its file holding the write; every
    // track reported failed has its file as it was.
    Strings written;
    for (const auto& choice : choices_) {
        const std::string& file = choice.fileName;
        SCOPED_TRACE(file);
        const FileState state = stateOf(file, before_[file]);
        EXPECT_NE(state, FileState::partly) << "part of the apply's values";
        if (state == FileState::applied) written.push_back(file);
        const auto reported = errorOf.find(file);
        if (reported == errorOf.end()) continue;
        if (reported->second.empty())
            EXPECT_EQ(state, FileState::applied) << "reported saved, and its file lacks the write";
        else
            EXPECT_EQ(state, FileState::untouched) << "reported failed, and its file was written";
    }
    ASSERT_LT(written.size(), choices_.size()) << "every file got the write: nothing was away";

    // Once the music is back, an undo brings every file back as it was,
    // the user's title kept.
    const auto undone = page_->undo(files());
    ASSERT_TRUE(undone) << page_->error() << program_->log();
    for (const auto& report : *undone) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]) << "not back as it was";
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << "the audio was touched";
    }
    EXPECT_EQ(tagsOf(typedInto)["title"], kUsersTitle) << typedInto << ": the user's title undone";

    EXPECT_EQ(leftoverCopies(), Strings{}) << "copies of writes left behind";
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(libraryDisagreements(), Strings{});
    EXPECT_EQ(libraryFileDisagreements(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Table, WritesWhileTheMusicIsAway,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(Library::kFromItsFile,
                                                              Library::kReadByThePlayer)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Library::kFromItsFile
                                         ? "_FromItsLibraryFile"
                                         : "_ReadByThePlayer");
                         });

}  // namespace
