// The user's music folder cannot be written (a read-only mount, as a share
// or a card locked read-only leaves it) when an apply begins, under
// KivoroApp and the player program kv_player with its plug-in, over the
// sample library. What the user is told must be what happened: the page
// hears that the files cannot be written, every track reports its write
// failed, no file changes, and no track is kept as applied: the next start
// neither says a track stays marked nor offers one to undo.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/support/scoped_mount.h"

namespace {

using kvtest::e2e::BothPrograms;
using kvtest::e2e::tagsOf;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

class AppliedValuesOnAReadOnlyMusicFolder : public BothPrograms {
protected:
    // Whether the page heard this event since the console connected.
    bool pageHeard(const std::string& event) const {
        for (const auto& line : console_->lines())
            if (line.kind == xre::console::kind::kReply && !line.fields.empty() &&
                line.fields[0] == event)
                return true;
        return false;
    }
};

TEST_F(AppliedValuesOnAReadOnlyMusicFolder, TheFilesAreToldNotWritableAndNoTrackStaysApplied) {
    if (!startAndIdentify()) return;
    const auto choices = everyShownTrack();
    ASSERT_GE(choices.size(), 8u);

    auto readOnly =
        std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(musicFolder()));
    ASSERT_TRUE(readOnly->mounted()) << readOnly->error();
    const auto reports = page_->apply(choices);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports)
        EXPECT_NE(report.error, "") << report.trackId << " was saved in a read-only folder";
    EXPECT_TRUE(pageHeard("musicFileNotWritable"))
        << "the page was not told that the files cannot be written\n"
        << program_->log();
    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]) << "written in a read-only folder";
    }
    for (const auto& choice : choices)
        EXPECT_TRUE(program_->logHas(choice.fileName +
                                     " is untouched: the file or its folder is not writable"))
            << choice.fileName;
    EXPECT_FALSE(program_->logHas("may hold part")) << program_->log();
    ASSERT_TRUE(readOnly->release()) << readOnly->error();
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(appliedOrWritingFiles(), Strings{}) << "tracks kept as applied";

    // The next start settles what was left unfinished and restores the page.
    const size_t logFrom = program_->log().size();
    startBoth();
    if (HasFatalFailure()) return;
    const auto restored = [&] {
        return program_->log().find("writes left unfinished, ", logFrom) != std::string::npos;
    };
    ASSERT_TRUE(kvtest::waitUntil(restored, 60s)) << program_->log();
    const std::string log = program_->log().substr(logFrom);
    EXPECT_EQ(log.find("stays marked"), std::string::npos) << log;
    EXPECT_EQ(log.find("offering it to undo"), std::string::npos) << log;
    EXPECT_EQ(page_->undoBin(), Strings{});
    EXPECT_TRUE(quitBoth()) << program_->log();
}

}  // namespace
