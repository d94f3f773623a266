// A power cut at a moment of an apply, an undo, a cover repair or the next
// start's settlement, with KivoroApp and the player program kv_player over
// the sample library: both programs die at the moment (a kill point of the
// player's writes in KivoroApp, or right after a chosen sync), and every
// file and folder of the music, the player's library and the program's data
// goes back to what it held at its last sync (tests/support/power_cut:
// what a disk keeps when the power goes). Then both start again, and:
// - every file is wholly as it was before the first apply or wholly as a
//   clean-up wrote it (the player writes a track's values as one set), its
//   audio untouched, and no copy of a write is left beside it;
// - the player's library agrees with the files;
// - the next start said what it settled, and never settled a file that
//   holds a clean-up's values as never written: it offers every such file
//   to undo, also when the user gave an earlier track of its group its old
//   values in the player before it (the power cut, a restart of the
//   machine, may have taken back the notes that the group's writes began);
// - an undo of every file that holds a clean-up's values brings back the
//   tags it had before.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/power_cut/power_cut_disk.h"
#include "tools/kv_page_script/page_payloads.h"

namespace {

using namespace std::chrono_literals;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::FileState;
using kvtest::e2e::tagsOf;
using Strings = std::vector<std::string>;

constexpr const char* kPlayerKillPoints = "KV_PLAYER_KILL_POINTS";
// Its files are applied without a cover, for the repair.
constexpr const char* kAlbumWithoutCover = "Winter Pieces";

// What the programs are doing when the power goes.
enum class Stage {
    kApply,        // the first apply
    kUndo,         // an undo of every applied file, after a whole apply
    kCoverRepair,  // the repair of the album applied without a cover
};

struct Cut {
    const char* name;
    Stage stage;
    // Where KivoroApp dies: the player's kill points
    // (platform/player/kill_points.h).
    const char* killAt;
    // Whether a file holds new values when the power goes.
    bool filesWritten = true;
    // The power goes again while the next start settles what the first
    // cut left.
    bool cutDuringSettlement = false;
    // Before the next start, the user gives the first track of the group
    // that holds the apply's values its values from before again, in the
    // player.
    bool userPutsBackAnEarlierTrack = false;
};
void PrintTo(const Cut& c, std::ostream* out) {
    *out << c.name;
}

const Cut kCuts[] = {
    // The group's undo values are synced, the first file not yet touched.
    {"GroupStoredNoFileBegun", Stage::kApply, "before:IITFileOrCDTrack::put_AlbumArtist:1", false},
    // The first file is written and synced, the player's library not yet.
    {"EarlyInTheGroup", Stage::kApply, "after:MediaFile::written:1"},
    // The second file's values are in the player's library, the write not
    // yet answered.
    {"RightAfterAFileWasWritten", Stage::kApply, "after:LibraryStore::values:2"},
    {"MiddleOfTheGroup", Stage::kApply, "after:MediaFile::written:4"},
    // The last track of the apply: its file written, nothing after it.
    {"LastFileOfTheApply", Stage::kApply, "after:MediaFile::written:7"},
    {"DuringAnUndo", Stage::kUndo, "after:MediaFile::written:3"},
    {"DuringACoverRepair", Stage::kCoverRepair, "after:MediaFile::written:2"},
    {"DuringTheNextStartsSettlement", Stage::kApply, "after:MediaFile::written:3", true, true},
    // The later tracks written hold the apply's values though the cut took
    // back the notes that their writes began.
    {"AnEarlierTrackPutBackBeforeTheNextStart", Stage::kApply, "after:MediaFile::written:4", true,
     false, true},
};

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class PowerCutInTheProgram : public BothPrograms, public ::testing::WithParamInterface<Cut> {
protected:
    void SetUp() override {
        BothPrograms::SetUp();
        if (HasFatalFailure()) return;
        // Everything there now is on the disk; from here on only what the
        // programs sync is (the program makes its own folder in the data
        // folder at its first start).
        disk_ = std::make_unique<kvtest::PowerCutDisk>(Strings{samples(), dataFolder()},
                                                       home_.file("power-cut"));
        disk_->applyToEnvironment();
    }
    void TearDown() override {
        unsetenv(kPlayerKillPoints);
        BothPrograms::TearDown();
        disk_.reset();
    }

    // The next programs started die where `killPoints` say (nowhere when
    // empty).
    void killAt(const std::string& killPoints) {
        if (killPoints.empty())
            unsetenv(kPlayerKillPoints);
        else
            setenv(kPlayerKillPoints, killPoints.c_str(), 1);
    }

    // KivoroApp died at its kill point; the player dies with it, then the
    // power is back with only what was synced.
    void powerCutAtTheKill() {
        program_->waitForExit(120s);
        ASSERT_EQ(program_->endingSignal(), SIGKILL)
            << "KivoroApp did not die where it was meant to\n"
            << program_->log();
        cutThePower();
    }
    void cutThePower() {
        if (playerProgram_) playerProgram_->signal(SIGKILL);
        waitForBoth();
        cuts_ += disk_->cut().text();
    }

    // Both programs again, without a kill, until the start has settled
    // every write the database holds unfinished.
    void startAgain() {
        killAt("");
        startAndSettle();
    }

    // The user gives the first track of the unfinished group whose file
    // holds the apply's values its values from before the apply again, in
    // the player (the programs are down): every field the apply wrote, as
    // its undo record holds them, and the comment without the mark. The
    // file, or "" when no track of the group holds the apply's values.
    std::string putBackTheFirstWrittenTrack() {
        const Strings group = fromTheDatabase(
            "select t.Filename from write_order o join track t on t.id = o.trackId order by "
            "o.groupId, o.position");
        for (const std::string& file : group) {
            if (tagsOf(file) == before_[file]) continue;
            const auto undo = [&](const char* column) {
                const Strings value = fromTheDatabase(
                    std::string("select coalesce(i.") + column +
                    ", '') from track t join track_info i on i.trackId = t.id where i.state = 0 "
                    "and t.Filename = " +
                    kvtest::sqlText(file));
                return value.empty() ? std::string() : value.front();
            };
            const auto text = [](const std::string& utf8) {
                return kv::player::ComText::fromUtf8(utf8);
            };
            const auto number = [&](const char* column) {
                return static_cast<std::int32_t>(std::atoi(undo(column).c_str()));
            };
            const auto comment = before_[file].find("comment");
            const std::string error =
                editInThePlayer(file, [&](kv::player::IITFileOrCDTrack& track) {
                    for (const kv::player::HRESULT rc :
                         {track.put_Name(text(undo("TrackTitle"))),
                          track.put_Artist(text(undo("TrackArtist"))),
                          track.put_Album(text(undo("AlbumTitle"))),
                          track.put_AlbumArtist(text(undo("AlbumArtist"))),
                          track.put_Genre(text(undo("Genre"))),
                          track.put_Composer(text(undo("Composer"))),
                          track.put_Year(number("Year")),
                          track.put_TrackNumber(number("TrackNumber")),
                          track.put_TrackCount(number("TrackCount")),
                          track.put_Comment(text(
                              comment == before_[file].end() ? std::string() : comment->second))})
                        if (kv::player::failed(rc)) return rc;
                    return kv::player::kS_OK;
                });
            EXPECT_EQ(error, "");
            EXPECT_EQ(tagsOf(file), before_[file]) << "the user's values are not the old ones";
            return file;
        }
        return {};
    }

    // The first session: the identification, and an apply of every shown
    // track (the album without a cover); `wait` for its end, else only
    // requested.
    void apply(bool wait) {
        if (!startAndIdentify()) return;
        choices_ = everyShownTrack({kAlbumWithoutCover});
        ASSERT_GE(choices_.size(), 7u);
        if (!wait) {
            ASSERT_TRUE(page_->requestApply(choices_)) << page_->error();
            return;
        }
        const auto reports = page_->apply(choices_);
        ASSERT_TRUE(reports) << page_->error() << program_->log();
        for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    }

    // The cover repair of the album applied without one, requested.
    void requestCoverRepair() {
        const auto missing = page_->albumsMissingCoverArt();
        ASSERT_TRUE(missing) << page_->error() << program_->log();
        const auto lacking = std::find_if(missing->begin(), missing->end(), [](const auto& a) {
            return a.album == kAlbumWithoutCover;
        });
        ASSERT_NE(lacking, missing->end()) << "no album without a cover";
        const auto covers = pagescript::albumCovers(kvtest::readFile(samples() + "/albums.json"));
        ASSERT_TRUE(
            page_->requestCoverArtRepair({{lacking->albumId, lacking->album, lacking->artist,
                                           lacking->artist, covers.at(kAlbumWithoutCover)}}))
            << page_->error();
    }

    // Files whose tags are not those they had before the first apply.
    Strings changedFiles() {
        Strings changed;
        for (const std::string& file : files())
            if (tagsOf(file) != before_[file]) changed.push_back(file);
        return changed;
    }

    // The user's application data folder, which holds the program's.
    std::string dataFolder() const { return home_.file("home/.local/share"); }

    std::unique_ptr<kvtest::PowerCutDisk> disk_;
    std::vector<pagescript::TrackChoice> choices_;
    std::string cuts_;  // what each cut put back, for the failures' messages
};

TEST_P(PowerCutInTheProgram, EveryFileWithACleanUpsValuesIsUndoneToItsTags) {
    const Cut& c = GetParam();
    // The stage's session, killed at the moment.
    switch (c.stage) {
        case Stage::kApply:
            killAt(c.killAt);
            apply(false);
            break;
        case Stage::kUndo:
        case Stage::kCoverRepair:
            apply(true);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(quitBoth()) << program_->log();
            killAt(c.killAt);
            startBoth();
            if (HasFatalFailure()) return;
            if (c.stage == Stage::kUndo)
                ASSERT_TRUE(page_->requestUndo(changedFiles())) << page_->error();
            else
                requestCoverRepair();
            break;
    }
    if (HasFatalFailure()) return;
    powerCutAtTheKill();
    if (HasFatalFailure()) return;

    if (c.cutDuringSettlement) {
        // The next start dies as soon as it has settled a first write.
        const Strings unfinished = unfinishedFiles();
        ASSERT_FALSE(unfinished.empty()) << "nothing left to settle\n" << cuts_;
        killAt("");
        startBoth();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(
            kvtest::waitUntil([&] { return program_->logHas("settleUnfinishedWrites: "); }, 60s))
            << program_->log();
        ::kill(program_->pid(), SIGKILL);
        cutThePower();
        if (HasFatalFailure()) return;
    }
    std::string putBack;
    if (c.userPutsBackAnEarlierTrack) {
        putBack = putBackTheFirstWrittenTrack();
        ASSERT_NE(putBack, "") << "no track of the group holds the apply's values\n" << cuts_;
        if (HasFailure()) return;
    }

    startAgain();
    if (HasFatalFailure()) return;
    SCOPED_TRACE("what the power cuts put back:\n" + cuts_);
    EXPECT_EQ(leftoverCopies(), Strings{}) << "copies of writes left behind";
    EXPECT_EQ(libraryDisagreements(), Strings{})
        << "the player's library and the files disagree after the cut";
    const std::string log = program_->log();
    const Strings changed = changedFiles();
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_NE(stateOf(file, before_[file]), FileState::partly)
            << "neither as it was nor as a clean-up wrote it";
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << "the audio was touched";
        if (contains(changed, file)) {
            EXPECT_EQ(log.find(file + " was not yet written when the program stopped"),
                      std::string::npos)
                << "it holds a clean-up's values, and was settled as never written";
        }
    }
    if (c.stage == Stage::kApply) {
        EXPECT_EQ(changed.empty(), !c.filesWritten) << "the power did not go where it was meant to";
    }
    if (c.userPutsBackAnEarlierTrack) {
        EXPECT_FALSE(changed.empty()) << "no later track of the group holds the apply's values";
        EXPECT_FALSE(contains(changed, putBack));
        const auto offersEveryChangedFile = [&] {
            const Strings offered = page_->undoBin();
            return std::all_of(changed.begin(), changed.end(),
                               [&](const std::string& file) { return contains(offered, file); });
        };
        kvtest::waitUntil(offersEveryChangedFile, 30s);
        const Strings offered = page_->undoBin();
        for (const std::string& file : changed)
            EXPECT_TRUE(contains(offered, file))
                << file << " holds the apply's values, not offered";
        // The cut restarted the machine: the note of no track stands alone.
        EXPECT_EQ(log.find("the machine has not restarted since"), std::string::npos) << log;
        EXPECT_NE(log.find("the machine restarted since its group was stored"), std::string::npos)
            << log;
    }

    // Every file that holds a clean-up's values goes back to its own tags.
    if (!changed.empty()) {
        const auto reports = page_->undo(changed);
        ASSERT_TRUE(reports) << page_->error() << program_->log();
        for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    }
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]) << "not brought back as it was";
    }
    EXPECT_EQ(libraryDisagreements(), Strings{})
        << "the player's library and the files disagree after the undo";
    EXPECT_TRUE(quitBoth()) << program_->log();
}

INSTANTIATE_TEST_SUITE_P(Moments, PowerCutInTheProgram, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
