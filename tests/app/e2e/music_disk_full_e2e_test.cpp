// The disk that holds the user's music is full when an apply begins: the
// music folder on a small file system of its own, filled to the last byte,
// KivoroApp and the player program kv_player over the sample library, and
// an apply with covers (every file grows, so none can be written). What the
// user is told must be what happened: the page hears that the disk is full,
// the log gives the system's reason, and files nothing was written to are
// neither changed nor said to hold part of the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/e2e/both_programs.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/scoped_mount.h"

namespace {

using kvtest::e2e::BothPrograms;
using kvtest::e2e::tagsOf;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class AppliedValuesOnAFullMusicDisk : public BothPrograms {
protected:
    void SetUp() override {
        BothPrograms::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The music on a small file system of its own, at the same paths.
        mount_ = std::make_unique<kvtest::ScopedMount>(
            kvtest::ScopedMount::smallFileSystemHolding(musicFolder(), 16 * 1024 * 1024));
        ASSERT_TRUE(mount_->mounted()) << mount_->error();
    }
    void TearDown() override {
        BothPrograms::TearDown();
        mount_.reset();
    }

    // Whether any message to the page says, by its name or its payload,
    // that a disk is full.
    bool pageToldDiskFull() const {
        for (const auto& line : console_->lines()) {
            if (line.kind != xre::console::kind::kReply) continue;
            std::string all;
            for (const std::string& field : line.fields) all += lower(field) + "\n";
            if (all.find("diskfull") != std::string::npos ||
                all.find("disk full") != std::string::npos)
                return true;
        }
        return false;
    }
    // The log's lines that say the file may hold part of what was refused.
    std::vector<std::string> saidPartlyWritten(const std::string& file) const {
        std::vector<std::string> lines;
        std::istringstream log(program_->log());
        for (std::string line; std::getline(log, line);)
            if (line.find(file) != std::string::npos &&
                line.find("may hold part") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    std::unique_ptr<kvtest::ScopedMount> mount_;
};

TEST_F(AppliedValuesOnAFullMusicDisk, TheDiskIsToldFullAndUntouchedFilesUntouched) {
    if (!startAndIdentify()) return;
    const auto choices = everyShownTrack();
    ASSERT_GE(choices.size(), 8u);
    for (const auto& choice : choices)
        ASSERT_FALSE(choice.coverArt.empty()) << choice.fileName << ": every file gets a cover";
    ASSERT_GT(kvtest::fillFileSystem(musicFolder()), 0u);

    const auto reports = page_->apply(choices);
    ASSERT_TRUE(reports) << page_->error() << program_->log();
    for (const auto& report : *reports)
        EXPECT_NE(report.error, "") << report.trackId << " was saved on a full disk";
    EXPECT_TRUE(pageToldDiskFull()) << "the page was not told that the disk is full";
    EXPECT_TRUE(program_->logHas("There is not enough space on the disk."))
        << "the log does not give the system's reason\n"
        << program_->log();

    for (const std::string& file : files()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(tagsOf(file), before_[file]) << "written on a full disk";
        EXPECT_EQ(kvtest::audioDigest(file), audio_[file]);
        EXPECT_EQ(kvtest::embeddedCover(file), "");
        EXPECT_EQ(saidPartlyWritten(file), std::vector<std::string>{})
            << "an untouched file said to hold part of the values";
    }
    EXPECT_EQ(leftoverCopies(), std::vector<std::string>{});
    EXPECT_TRUE(quitBoth()) << program_->log();
    EXPECT_EQ(appliedOrWritingFiles(), std::vector<std::string>{})
        << "untouched files offered to undo";
}

}  // namespace
