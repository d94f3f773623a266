// The rollback journal of the player's in-place tag writes, kept in its
// store: a player killed at each stage of a write (in a child process)
// leaves a noted entry that the next opening of the folder mends, so that
// the file holds its old bytes or its new ones, never some of each; a file
// another program changed since is left as it is and named; an entry never
// ended outlives the next write and the close; a write a live opening makes
// is not settled by another; an entry two openings left unmended is mended
// by the first write of its file, once; an entry cut short or damaged is no
// entry, and the journal files of earlier players are replayed.
#include "platform/player/media_write_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/store/library_store.h"
#include "platform/player/media_file_lock.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/player/journal_test_support.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

using kvtest::journalsIn;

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

    // Writes `bytes` at `offset` of the media file, as another program or a
    // part of a write would.
    void writeAt(std::size_t offset, const std::string& bytes) {
        const int fd = ::open(media().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // Opens the player over the folder, as the next start does; what it said
    // on its log.
    std::string openPlayer() { return kvtest::openPlayerSaying(folder()); }

    // In a child process: journals the tag's write, does `then` to the
    // file and is killed, as a player killed at that moment.
    void killedAfter(const std::function<void(int fd)>& then) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kvtest::StoreJournal journal(folder());
            const int fd = ::open(media().c_str(), O_RDWR);
            if (fd < 0 || !journal.next().hold(media(), fd, 0, oldTag, newTag)) ::_exit(3);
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
        {"killed with one byte written", [&](int fd) { ASSERT_EQ(::pwrite(fd, "n", 1, 2999), 1); },
         false},
        {"killed after the whole tag",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data(), newTag.size(), 0), 3000); }, true},
        // A write cut at byte 1300, its put-back of the old bytes cut at 700.
        {"killed with the write and its put-back both cut short",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data() + 700, 600, 700), 600); }, false},
        // A power cut keeps whole sectors of the page cache, in any order.
        {"killed with whole blocks written out of order",
         [&](int fd) {
             ASSERT_EQ(::pwrite(fd, newTag.data() + 512, 512, 512), 512);
             ASSERT_EQ(::pwrite(fd, newTag.data() + 2048, 952, 2048), 952);
         },
         false},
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
        const std::string said = openPlayer();
        EXPECT_EQ(kvtest::readFile(media()), c.holds);
        EXPECT_FALSE(fs::exists(media()) && c.holds.empty()) << "the replay made no file";
        EXPECT_EQ(journalsIn(folder()), 0u);
        // Each is named: one in its place is left as it is, a file gone (and
        // found nowhere near) has its entry given up.
        EXPECT_NE(said.find(media()), std::string::npos) << said;
    }
}

// Another opening made meanwhile leaves a live opening's write alone (the
// live one holds the file while it writes); the live one gone before it
// ended its note, the next opening finds the file wholly new and leaves it.
TEST_F(MediaJournal, AWriteALiveOpeningMakesIsNotSettledByAnother) {
    auto live = std::make_unique<kvtest::StoreJournal>(folder());
    MediaFileLock writing(media(), MediaFileLock::Mode::kExclusive, std::chrono::milliseconds(0));
    ASSERT_TRUE(writing.held());
    const int fd = ::open(media().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(live->next().hold(media(), fd, 0, oldTag, newTag));
    ASSERT_EQ(::pwrite(fd, "n", 1, 0), 1);
    const std::string midWrite = kvtest::readFile(media());
    const std::string said = openPlayer();
    EXPECT_EQ(kvtest::readFile(media()), midWrite) << said;
    EXPECT_EQ(journalsIn(folder()), 1u);
    ASSERT_EQ(::pwrite(fd, newTag.data(), newTag.size(), 0), 3000);
    ::close(fd);
    live->journal().release();
    writing.release();
    live.reset();
    openPlayer();
    EXPECT_EQ(kvtest::readFile(media()), newTag + audio);
    EXPECT_EQ(journalsIn(folder()), 0u);
}

// Another program wrote into the tag after the kill (an editor saving in
// place keeps the file's inode and length): the replay cannot tell the
// write's bytes from the editor's, so the file stays as the editor left it
// and the log names it.
TEST_F(MediaJournal, AFileChangedSinceByAnotherProgramIsLeftAsItIsAndNamed) {
    const std::string edit(12, 'x');
    struct Case {
        const char* name;
        std::function<void(int fd)> write;
        std::function<void()> thenAnotherProgram;
    };
    const Case cases[] = {
        {"killed before the write", [](int) {}, [&] { writeAt(100, edit); }},
        {"killed after the whole tag",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data(), newTag.size(), 0), 3000); },
         [&] { writeAt(2000, edit); }},
        {"killed half way through the tag",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data(), 1500, 0), 1500); },
         [&] { writeAt(2990, edit.substr(0, 10)); }},
        // Old and new bytes only, but cut inside three blocks: no write of
        // the player's (a write and its put-back) leaves that.
        {"old and new bytes mixed inside three blocks", [](int) {},
         [&] {
             for (const std::size_t at : {100, 700, 1300}) writeAt(at, newTag.substr(0, 10));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::writeFile(media(), oldTag + audio));
        killedAfter(c.write);
        if (HasFatalFailure()) return;
        c.thenAnotherProgram();
        const std::string edited = kvtest::readFile(media());
        const std::string said = openPlayer();
        EXPECT_EQ(kvtest::readFile(media()), edited);
        EXPECT_NE(said.find(media() + " was changed by another program"), std::string::npos)
            << said;
        EXPECT_EQ(journalsIn(folder()), 0u);
    }
}

// An earlier player's entry knows the new bytes by their hash alone: it
// tells a file wholly old or wholly new, and any other is left as it is
// (an editor's change cannot be told from a torn write), with a log line.
TEST_F(MediaJournal, AnEarlierPlayersEntryMendsNothingItCannotTellFromAnEdit) {
    struct Case {
        const char* name;
        std::string holds;
        bool named;
    };
    const Case cases[] = {
        {"wholly old", oldTag + audio, false},
        {"wholly new", newTag + audio, false},
        {"torn, or edited", newTag.substr(0, 1500) + oldTag.substr(1500) + audio, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::writeFile(media(), c.holds));
        struct stat info {};
        ASSERT_EQ(::stat(media().c_str(), &info), 0);
        MediaJournalEntry entry;
        entry.path = media();
        entry.device = info.st_dev;
        entry.inode = info.st_ino;
        entry.fileSize = static_cast<std::uint64_t>(info.st_size);
        entry.oldBytes = oldTag;
        entry.hashOnly = true;
        entry.newHash = mediaJournalHash(newTag.data(), newTag.size());
        ASSERT_TRUE(kvtest::writeFile(folder() + "/" + kMediaJournalPrefix + "early1",
                                      renderMediaJournalEntry(entry)));
        const std::string said = openPlayer();
        EXPECT_EQ(kvtest::readFile(media()), c.holds);
        EXPECT_EQ(said.find(media()) != std::string::npos, c.named) << said;
        EXPECT_EQ(journalsIn(folder()), 0u);
    }
}

// A write whose put-back failed leaves its entry behind: refused, or never
// ended. The next write is noted on its own, the close leaves the entry,
// and the next opening gives the file its old bytes (even where all the new
// ones landed: the write was reported failed); the other file keeps its new
// tag.
TEST_F(MediaJournal, AnEntryWhosePutBackFailedOutlivesTheNextWriteAndTheClose) {
    const std::string second = home.file("second.mp3");
    struct Case {
        const char* name;
        std::size_t written;  // bytes of the new tag in the file
        bool refused;
    };
    const Case cases[] = {
        {"torn, refused", 1000, true},
        {"torn, never released", 1000, false},
        {"every new byte written, refused", 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvtest::writeFile(media(), oldTag + audio));
        ASSERT_TRUE(kvtest::writeFile(second, oldTag + audio));
        const std::string failed = newTag.substr(0, c.written) + oldTag.substr(c.written) + audio;
        {
            kvtest::StoreJournal journal(folder());
            const int fd = ::open(media().c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(journal.next().hold(media(), fd, 0, oldTag, newTag));
            ASSERT_EQ(::pwrite(fd, newTag.data(), c.written, 0), static_cast<ssize_t>(c.written));
            ::close(fd);
            // The old bytes could not be put back.
            if (c.refused) journal.journal().refuse();
            const int other = ::open(second.c_str(), O_RDWR);
            ASSERT_GE(other, 0);
            ASSERT_TRUE(journal.next().hold(second, other, 0, oldTag, newTag));
            ASSERT_EQ(::pwrite(other, newTag.data(), newTag.size(), 0), 3000);
            ::close(other);
            journal.journal().release();
            journal.endNote();
            EXPECT_EQ(journalsIn(folder()), 1u);
        }
        EXPECT_EQ(journalsIn(folder()), 1u) << "the close keeps the failed write's entry";
        EXPECT_TRUE(kvtest::readFile(media()) == failed);
        const std::string said = openPlayer();
        EXPECT_TRUE(kvtest::readFile(media()) == oldTag + audio) << said;
        EXPECT_TRUE(kvtest::readFile(second) == newTag + audio);
        EXPECT_EQ(journalsIn(folder()), 0u);
        EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
        EXPECT_EQ(said.find("another program"), std::string::npos) << said;
    }
}

// Two openings could not reach a torn file at their start (its drive away)
// and both keep its entry. The drive back, the first to write the file puts
// its old bytes back, and its write goes on; the other's write of it later
// finds the entry ended and leaves the first one's write as it is.
TEST_F(MediaJournal, AnEntryTwoOpeningsLeftUnmendedIsMendedOnceByTheFirstWrite) {
    killedAfter([&](int fd) { ASSERT_EQ(::pwrite(fd, newTag.data(), 1000, 0), 1000); });
    if (HasFatalFailure()) return;
    kvtest::StoreJournal first(folder()), second(folder());
    std::vector<MediaJournalEntry> left;
    for (const MediaWriteIntent& note : first.store().mediaWrites()) {
        MediaJournalEntry entry;
        if (!parseMediaJournalEntry(note.journal, &entry)) continue;
        entry.noteId = note.writeId;
        left.push_back(entry);
    }
    ASSERT_EQ(left.size(), 1u);
    first.journal().leftUnmended(left);
    second.journal().leftUnmended(left);

    std::string problems;
    EXPECT_EQ(first.journal().mendBeforeWrite(media(), &problems), 0);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(kvtest::readFile(media()), oldTag + audio);
    EXPECT_EQ(journalsIn(folder()), 0u);
    // The first opening's write.
    const std::string written(3000, 'w');
    writeAt(0, written);
    EXPECT_EQ(second.journal().mendBeforeWrite(media(), &problems), 0);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(kvtest::readFile(media()), written + audio);
}

TEST_F(MediaJournal, AnEntryCutShortOrDamagedIsNoEntry) {
    MediaJournalEntry entry;
    entry.path = media();
    entry.inode = 7;
    entry.fileSize = 53000;
    entry.offset = 0;
    entry.oldBytes = oldTag;
    entry.newBytes = newTag;
    const std::string whole = renderMediaJournalEntry(entry);
    MediaJournalEntry back;
    ASSERT_TRUE(parseMediaJournalEntry(whole, &back));
    EXPECT_EQ(back.path, entry.path);
    EXPECT_EQ(back.inode, 7u);
    EXPECT_EQ(back.fileSize, 53000u);
    EXPECT_FALSE(back.hashOnly);
    EXPECT_FALSE(back.refused);
    EXPECT_EQ(back.oldBytes, oldTag);
    EXPECT_EQ(back.newBytes, newTag);
    MediaJournalEntry refused = entry;
    refused.refused = true;
    ASSERT_TRUE(parseMediaJournalEntry(renderMediaJournalEntry(refused), &back));
    EXPECT_TRUE(back.refused);
    // An earlier player's entry holds the new bytes' hash alone.
    MediaJournalEntry earlier = entry;
    earlier.hashOnly = true;
    earlier.newBytes.clear();
    earlier.newHash = mediaJournalHash(newTag.data(), newTag.size());
    ASSERT_TRUE(parseMediaJournalEntry(renderMediaJournalEntry(earlier), &back));
    EXPECT_TRUE(back.hashOnly);
    EXPECT_EQ(back.newHash, earlier.newHash);
    EXPECT_EQ(back.oldBytes, oldTag);
    EXPECT_TRUE(back.newBytes.empty());
    // New bytes that are not as many as the old ones make no entry.
    MediaJournalEntry uneven = entry;
    uneven.newBytes.pop_back();
    EXPECT_FALSE(parseMediaJournalEntry(renderMediaJournalEntry(uneven), &back));
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{60}, whole.size() - 1}) {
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
