// What an apply wrote stays written, however the session ends: KivoroApp and
// the player program kv_player run over the sample library; the program
// applies every identified album (with covers for two of them, so that some
// files grow and are written through a copy, and some are written in place)
// and both programs get a signal, as a power cut or "end task" (SIGKILL), a
// logout or a system shutdown (SIGTERM) or a keyboard break (SIGINT) ends
// them: in the middle of the apply, or right after the page was told that
// the last track is saved.
//
// At the next start of both programs:
// - the player's library agrees with the tags of every file;
// - no copy of a write (*.kvwrite) is left in the music folder;
// - a later write of another field through the player (the disc number,
//   as a user sets it) changes nothing the apply wrote;
// - an undo brings back every value each file held before the apply (the
//   disc number stays the user's), with its audio untouched.
// And the program ends in order on SIGTERM and SIGINT, with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/platform/player/media_probe.h"

namespace {

using namespace std::chrono_literals;
using kvtest::e2e::BothPrograms;
using kvtest::e2e::Tags;
using kvtest::e2e::tagsOf;
using kvtest::e2e::without;

enum class Moment { kMidApply, kJustSaved };

struct EndCase {
    const char* name;
    int signal;
    Moment moment;
};
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class AppliedValuesAfterAnEnd : public BothPrograms, public ::testing::WithParamInterface<EndCase> {
protected:
    // The page's reports of saved tracks since the console connected.
    size_t tracksSaved() const { return pageMessages("tracksSaved").size(); }

    // Starts the apply and ends both programs with the case's signal at the
    // case's moment.
    void applyAndEnd(const std::vector<pagescript::TrackChoice>& choices) {
        const int signal = GetParam().signal;
        if (GetParam().moment == Moment::kJustSaved) {
            const auto reports = page_->apply(choices);
            ASSERT_TRUE(reports) << page_->error() << program_->log();
            for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
            signalBoth(signal);
            return;
        }
        ASSERT_TRUE(page_->requestApply(choices)) << page_->error();
        ASSERT_TRUE(console_->waitFor(
            [](const xre::console::ConsoleLine& line) {
                return line.kind == xre::console::kind::kReply && !line.fields.empty() &&
                       line.fields[0] == "tracksSaved";
            },
            60s))
            << "no track of the apply was saved\n"
            << program_->log();
        // Held where it is, so that the signal lands in the middle of the
        // apply, however fast the apply runs.
        ::kill(program_->pid(), SIGSTOP);
        const size_t saved = tracksSaved();
        signalBoth(signal);
        ::kill(program_->pid(), SIGCONT);
        ASSERT_LT(saved, choices.size()) << "the apply had ended before the signal";
    }
};

TEST_P(AppliedValuesAfterAnEnd, AgreeWithThePlayerSurviveALaterWriteAndUndo) {
    const int signal = GetParam().signal;
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{})
        << "the sample library and its files disagree from the start";
    if (!startAndIdentify()) return;
    const auto choices = everyShownTrack({"Winter Pieces"});
    ASSERT_GE(choices.size(), 8u);

    applyAndEnd(choices);
    if (HasFatalFailure()) return;
    const Ends ends = waitForBoth();
    if (signal == SIGKILL) {
        ASSERT_EQ(ends.programSignal, SIGKILL) << program_->log();
    } else {
        EXPECT_EQ(ends.programSignal, 0) << "KivoroApp was ended by the signal, not in order";
        EXPECT_EQ(ends.program, 0) << program_->log();
        EXPECT_EQ(ends.player, 0) << "the player did not end in order";
    }
    const std::vector<std::string> recorded = appliedOrWritingFiles();

    // The next start of both programs.
    startBoth();
    if (HasFatalFailure()) return;
    EXPECT_EQ(leftoverCopies(), std::vector<std::string>{}) << "copies of writes left behind";
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{})
        << "the player's library and the files disagree after the next start";

    // What the apply changed, and what the database knows of.
    std::set<std::string> changed(recorded.begin(), recorded.end());
    for (const std::string& file : files())
        if (tagsOf(file) != before_[file]) changed.insert(file);
    EXPECT_FALSE(changed.empty()) << "the apply changed no file";

    // The user sets the disc number of every track in the player.
    std::map<std::string, std::string> disc;
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        const Tags was = tagsOf(file);
        const std::string error = editInThePlayer(
            file, [](kv::player::IITFileOrCDTrack& track) { return track.put_DiscNumber(3); });
        ASSERT_EQ(error, "");
        const Tags now = tagsOf(file);
        disc[file] = now.count("disc") ? now.at("disc") : std::string();
        EXPECT_EQ(kvtest::e2e::trackNumber(disc[file]), "3") << "the disc number not written";
        EXPECT_EQ(without(now, "disc"), without(was, "disc"))
            << "the player's write of the disc number changed other values";
    }

    // Undo: every file back as it was before the apply, with the user's
    // disc number.
    const auto reports = page_->undo({changed.begin(), changed.end()});
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports) EXPECT_EQ(report.error, "") << report.trackId;
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        const Tags now = tagsOf(file);
        EXPECT_EQ(without(now, "disc"), without(before_[file], "disc"));
        EXPECT_EQ(now.count("disc") ? now.at("disc") : std::string(), disc[file]);
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]) << "the audio was touched";
    }
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(leftoverCopies(), std::vector<std::string>{});
    EXPECT_EQ(libraryDisagreements(), std::vector<std::string>{})
        << "the player's library and the files disagree after the undo";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AppliedValuesAfterAnEnd,
    ::testing::Values(EndCase{"KilledMidApply", SIGKILL, Moment::kMidApply},
                      EndCase{"KilledJustSaved", SIGKILL, Moment::kJustSaved},
                      EndCase{"TerminatedMidApply", SIGTERM, Moment::kMidApply},
                      EndCase{"TerminatedJustSaved", SIGTERM, Moment::kJustSaved},
                      EndCase{"InterruptedMidApply", SIGINT, Moment::kMidApply},
                      EndCase{"InterruptedJustSaved", SIGINT, Moment::kJustSaved}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
