// The rollback journal of the player's in-place tag writes: a player killed
// at each stage of a write (in a child process) leaves a journal that the
// next opening of the folder replays, so that the file holds its old bytes
// or its new ones, never some of each; a journal a live player holds is
// not replayed; an entry cut short or damaged is no entry.
#include "platform/player/media_write_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/player/stand_in_player.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

std::size_t journalsIn(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().rfind(kMediaJournalPrefix, 0) == 0;
    return count;
}

class MediaJournal : public ::testing::Test {
protected:
    MediaJournal() {
        fs::create_directories(folder());
        // A "tag" of 3000 bytes at the start of a file, audio after it.
        oldTag = std::string(3000, 'o');
        newTag = std::string(3000, 'n');
        audio = std::string(50000, 'a');
        EXPECT_TRUE(kvtest::writeFile(media(), oldTag + audio));
    }
    std::string folder() const { return home.file("lib"); }
    std::string media() const { return home.file("song.mp3"); }

    // In a child process: journals the tag's write, does `then` to the
    // file and is killed, as a player killed at that moment.
    void killedAfter(const std::function<void(int fd)>& then) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            MediaWriteJournal journal(folder());
            const int fd = ::open(media().c_str(), O_RDWR);
            if (fd < 0 || !journal.hold(media(), fd, 0, oldTag, newTag)) ::_exit(3);
            then(fd);
            ::kill(::getpid(), SIGKILL);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        ASSERT_EQ(journalsIn(folder()), 1u);
    }

    kvtest::TempHome home;
    std::string oldTag, newTag, audio;
};

TEST_F(MediaJournal, TheNextOpeningLeavesEachFileWhollyOldOrWhollyNew) {
    struct Case {
        const char* name;
        std::function<void(int fd)> write;
        // What the file holds after the opening; the tag's first bytes.
        bool holdsNew;
    };
    const std::string half = newTag.substr(0, 1500);
    const Case cases[] = {
        {"killed before the write", [](int) {}, false},
        {"killed half way through the tag",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, half.data(), half.size(), 0), 1500); }, false},
        {"killed with one byte written",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, "n", 1, 2999), 1); }, false},
        {"killed after the whole tag",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data(), newTag.size(), 0), 3000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::writeFile(media(), oldTag + audio));
        killedAfter(c.write);
        if (HasFatalFailure()) return;
        auto player = StandInPlayer::open(folder());
        ASSERT_TRUE(player);
        EXPECT_EQ(kvtest::readFile(media()), (c.holdsNew ? newTag : oldTag) + audio);
        EXPECT_EQ(journalsIn(folder()), 0u);
    }
}

TEST_F(MediaJournal, AFileNoLongerTheJournalledOneIsLeftAlone) {
    // Another file put in its place, one of another length, and none.
    const std::string other = std::string(1500, 'x') + std::string(1500, 'o') + audio;
    struct Case {
        const char* name;
        std::function<void()> after;
        std::string holds;
    };
    const Case cases[] = {
        {"replaced",
         [&] {
             kvtest::writeFile(media() + ".new", other);
             fs::rename(media() + ".new", media());
         },
         other},
        {"grown", [&] { kvtest::writeFile(media(), other + "more"); }, other + "more"},
        {"removed", [&] { fs::remove(media()); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::writeFile(media(), oldTag + audio));
        killedAfter([&](int fd) { ASSERT_EQ(::pwrite(fd, "n", 1, 0), 1); });
        if (HasFatalFailure()) return;
        c.after();
        auto player = StandInPlayer::open(folder());
        ASSERT_TRUE(player);
        EXPECT_EQ(kvtest::readFile(media()), c.holds);
        EXPECT_FALSE(fs::exists(media()) && c.holds.empty()) << "the replay made no file";
        EXPECT_EQ(journalsIn(folder()), 0u);
    }
}

TEST_F(MediaJournal, AJournalALivePlayerHoldsIsNotReplayed) {
    MediaWriteJournal journal(folder());
    const int fd = ::open(media().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(journal.hold(media(), fd, 0, oldTag, newTag));
    ASSERT_EQ(::pwrite(fd, "n", 1, 0), 1);
    const std::string midWrite = kvtest::readFile(media());
    replayMediaWriteJournals(folder());
    EXPECT_EQ(kvtest::readFile(media()), midWrite);
    EXPECT_EQ(journalsIn(folder()), 1u);
    ASSERT_EQ(::pwrite(fd, newTag.data(), newTag.size(), 0), 3000);
    ::close(fd);
    journal.release();
    // A cleared entry mends nothing, even once its holder is gone.
    replayMediaWriteJournals(folder());
    EXPECT_EQ(kvtest::readFile(media()), newTag + audio);
}

TEST_F(MediaJournal, AnEntryCutShortOrDamagedIsNoEntry) {
    MediaJournalEntry entry;
    entry.path = media();
    entry.inode = 7;
    entry.fileSize = 53000;
    entry.offset = 0;
    entry.newHash = mediaJournalHash(newTag.data(), newTag.size());
    entry.oldBytes = oldTag;
    const std::string whole = renderMediaJournalEntry(entry);
    MediaJournalEntry back;
    ASSERT_TRUE(parseMediaJournalEntry(whole, &back));
    EXPECT_EQ(back.path, entry.path);
    EXPECT_EQ(back.inode, 7u);
    EXPECT_EQ(back.fileSize, 53000u);
    EXPECT_EQ(back.newHash, entry.newHash);
    EXPECT_EQ(back.oldBytes, oldTag);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{60}, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(parseMediaJournalEntry(whole.substr(0, cut), &back));
    }
    std::string flipped = whole;
    flipped[100] ^= 1;
    EXPECT_FALSE(parseMediaJournalEntry(flipped, &back));
    // Old bytes that would reach past the file's end.
    entry.fileSize = 2999;
    EXPECT_FALSE(parseMediaJournalEntry(renderMediaJournalEntry(entry), &back));

    // A damaged journal left by a dead player goes without touching a file.
    ASSERT_TRUE(kvtest::writeFile(folder() + "/" + kMediaJournalPrefix + "dead01", flipped));
    const int fd = ::open(media().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "n", 1, 0), 1);
    ::close(fd);
    const std::string torn = kvtest::readFile(media());
    replayMediaWriteJournals(folder());
    EXPECT_EQ(kvtest::readFile(media()), torn);
    EXPECT_EQ(journalsIn(folder()), 0u);
}

}  // namespace
}  // namespace kv::player
