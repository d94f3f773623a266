// The stand-in player's change log: what the player answered as written is
// in the log before it answers, a save that holds it empties the log, and
// the next opening folds in the log of one that ended without saving; a
// record cut short by a kill, or damaged, ends the log. Another process
// holding the player's folder delays a save or a close by a bounded wait,
// never for good.
#include "platform/player/change_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/player/stand_in_player.h"
#include "tests/platform/player/com_thread.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> changeLogsIn(const std::string& folder) {
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(kChangeLogPrefix, 0) == 0)
            logs.push_back(entry.path().string());
    return logs;
}

std::vector<ChangeRecord> recordsIn(const std::string& folder) {
    std::vector<ChangeRecord> all;
    for (const std::string& log : changeLogsIn(folder))
        for (ChangeRecord& record : parseChangeLog(kvtest::readFile(log)))
            all.push_back(std::move(record));
    return all;
}

ChangeRecord sampleIntent() {
    ChangeRecord record;
    record.kind = ChangeRecord::Kind::kIntent;
    record.timeNs = 1700000000123456789;
    record.track.persistentId = 0x0123456789ABCDEFull;
    record.track.location = "/music/caf\xC3\xA9.mp3";
    record.before = FileIdentity{true, 2049, 77, 51234, 1700000000000000001};
    record.copyPath = "/music/caf\xC3\xA9.mp3.kvwrite";
    record.stagedImages = {{"/lib/Artwork/X/1.jpg.adding", "/lib/Artwork/X/1.jpg"}};
    return record;
}

ChangeRecord sampleValues() {
    ChangeRecord record;
    record.kind = ChangeRecord::Kind::kValues;
    record.timeNs = 1700000000223456789;
    record.track.persistentId = 0x0123456789ABCDEFull;
    record.track.location = "/music/caf\xC3\xA9.mp3";
    record.track.name = "Title";
    record.track.comment = "line1\r\n\r\nline2";
    record.track.year = 1999;
    record.track.trackNumber = 3;
    record.track.trackCount = 12;
    record.track.discCount = 2;
    record.track.artworkFiles = {"/lib/Artwork/X/1.jpg"};
    record.track.fileIdentity = FileIdentity{true, 2049, 78, 52000, 1700000000200000000};
    return record;
}

TEST(ChangeLogFile, RecordsComeBackWholeAndACutOrDamagedRecordEndsTheLog) {
    ChangeRecord abandoned;
    abandoned.kind = ChangeRecord::Kind::kAbandoned;
    abandoned.track.persistentId = 5;
    const std::string first = renderChangeRecord(sampleIntent());
    const std::string second = renderChangeRecord(sampleValues());
    const std::string third = renderChangeRecord(abandoned);
    const std::string log = first + second + third;

    std::size_t whole = 0;
    const std::vector<ChangeRecord> records = parseChangeLog(log, &whole);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(whole, log.size());
    EXPECT_EQ(renderChangeRecord(records[0]), first);
    EXPECT_EQ(renderChangeRecord(records[1]), second);
    EXPECT_EQ(renderChangeRecord(records[2]), third);
    EXPECT_EQ(records[0].stagedImages, sampleIntent().stagedImages);
    EXPECT_EQ(records[0].before, sampleIntent().before);
    EXPECT_EQ(records[1].track.comment, "line1\r\n\r\nline2");
    EXPECT_EQ(records[1].track.trackCount, 12);
    EXPECT_EQ(records[1].track.fileIdentity, sampleValues().track.fileIdentity);
    EXPECT_FALSE(records[1].track.artist.has_value());

    // A kill while the last record was being appended: every cut of it.
    for (std::size_t cut = first.size() + second.size(); cut < log.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parseChangeLog(log.substr(0, cut), &whole).size(), 2u);
        EXPECT_EQ(whole, first.size() + second.size());
    }
    // A damaged record ends the log there, whatever follows.
    for (const std::size_t at :
         {first.size() + 2, first.size() + 20, first.size() + second.size() - 1}) {
        SCOPED_TRACE(at);
        std::string damaged = log;
        damaged[at] ^= 0x40;
        EXPECT_EQ(parseChangeLog(damaged).size(), 1u);
    }
    EXPECT_TRUE(parseChangeLog(std::string(64, '\0')).empty());
}

// The file identity as the library file and the log keep it.
TEST(FileIdentityText, ComesBackAndRefusesAnythingElse) {
    const FileIdentity identity{
        true, 2049, 1234567, 52000, -1700000000000000001, 1700000000000000002};
    FileIdentity back;
    ASSERT_TRUE(parseFileIdentity(formatFileIdentity(identity), &back));
    EXPECT_EQ(formatFileIdentity(back), formatFileIdentity(identity));
    EXPECT_EQ(back.inodeChangedNs, identity.inodeChangedNs);
    ASSERT_TRUE(parseFileIdentity("none", &back));
    EXPECT_FALSE(back.exists);
    // Kept without the change time (as earlier versions kept it): the other
    // fields alone compare.
    ASSERT_TRUE(parseFileIdentity("2049:1234567:52000:-1700000000000000001", &back));
    EXPECT_EQ(back.inodeChangedNs, 0);
    EXPECT_EQ(back, identity);
    FileIdentity changed = identity;
    changed.inodeChangedNs += 1;
    EXPECT_NE(changed, identity);
    changed = identity;
    changed.modifiedNs += 1;
    EXPECT_NE(back, changed);
    for (const char* bad : {"", "1:2:3", "1:2:3:4:5:6", "a:2:3:4", "1::3:4", "-1:2:3:4", "1:2:3:",
                            "1:2:3:4:", "1:2:3:4:x", "1:2:3:12345678901234567890", " 1:2:3:4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseFileIdentity(bad, &back));
    }
}

class PlayerChangeLog : public ::testing::Test {
protected:
    PlayerChangeLog() {
        player = StandInPlayer::open(folder());
        installComServer(player);
        for (const char* name : {"a", "b"}) {
            NewTrack track;
            track.location = "/m/" + std::string(name) + ".mp3";  // no file: the library only
            track.name = std::string("old ") + name;
            ids.push_back(player->addTrack(track));
        }
    }
    ~PlayerChangeLog() override { installComServer(nullptr); }

    std::string folder() const { return home.file("lib"); }

    HRESULT rename(std::int32_t index, const std::string& name) {
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(index);
        if (!track) return kE_POINTER;
        EXPECT_EQ(track->put_Name(ComText::fromUtf8(name)), kS_OK);
        ComText read;
        return track->get_Name(&read);  // writes the set and answers it
    }

    // Another process's hold on the player's folder, as its save holds it.
    class FolderHeld {
    public:
        explicit FolderHeld(const std::string& folder)
            : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
            held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
        }
        ~FolderHeld() { release(); }
        bool held() const { return held_; }
        void release() {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }

    private:
        int fd_;
        bool held_ = false;
    };

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::shared_ptr<StandInPlayer> player;
    std::vector<std::int32_t> ids;  // of a and b
};

// A write is in the log when it is answered; a save that holds it empties
// the log and a close removes the empty log.
TEST_F(PlayerChangeLog, AnAnsweredWriteIsInTheLogUntilASaveHoldsIt) {
    FolderHeld other(folder());  // no save meanwhile
    ASSERT_TRUE(other.held());
    ASSERT_EQ(rename(1, "new a"), kS_OK);
    const std::vector<ChangeRecord> records = recordsIn(folder());
    ASSERT_EQ(records.size(), 1u) << "a track without a media file has no intent";
    EXPECT_EQ(records[0].kind, ChangeRecord::Kind::kValues);
    EXPECT_EQ(records[0].track.name, "new a");
    EXPECT_EQ(records[0].track.persistentId, player->track(ids[0])->persistentId);
    other.release();

    ASSERT_TRUE(player->save());
    ASSERT_EQ(changeLogsIn(folder()).size(), 1u);
    EXPECT_EQ(fs::file_size(changeLogsIn(folder())[0]), 0u);
    installComServer(nullptr);
    player.reset();
    EXPECT_TRUE(changeLogsIn(folder()).empty());
    auto reopened = StandInPlayer::open(folder());
    EXPECT_EQ(reopened->track(ids[0])->name, "new a");
}

// The log of an opening that ended without saving is folded in by the next
// opening, which saves the library and removes the log; a record cut short
// at the log's end is passed over.
TEST_F(PlayerChangeLog, TheNextOpeningFoldsADeadLogAndPassesOverACutRecord) {
    ChangeRecord a;
    a.kind = ChangeRecord::Kind::kValues;
    a.track = *player->track(ids[0]);
    a.track.name = "a from the log";
    a.timeNs = 1;
    ChangeRecord b = a;
    b.track = *player->track(ids[1]);
    b.track.name = "b cut short";
    b.timeNs = 2;
    const std::string bRecord = renderChangeRecord(b);
    const std::string dead = folder() + "/" + kChangeLogPrefix + "dead01";
    ASSERT_TRUE(
        kvtest::writeFile(dead, renderChangeRecord(a) + bRecord.substr(0, bRecord.size() / 2)));
    installComServer(nullptr);
    player.reset();

    auto reopened = StandInPlayer::open(folder());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->track(ids[0])->name, "a from the log");
    EXPECT_EQ(reopened->track(ids[1])->name, "old b");
    EXPECT_TRUE(changeLogsIn(folder()).empty());
    EXPECT_NE(kvtest::readFile(reopened->libraryXmlPath()).find("a from the log"),
              std::string::npos)
        << "the library file holds the folded record";
}

// A dead opening's log can hold values older than what a later opening
// saved since: that opening was still alive while the later one wrote and
// saved, or its log was folded once and not removed before a kill. The
// older values do not come back over the later ones, for a track without a
// media file to tell which is newer, nor does its older artwork list.
TEST_F(PlayerChangeLog, ADeadLogsOlderValuesDoNotUndoALaterSave) {
    ChangeRecord older;
    older.kind = ChangeRecord::Kind::kValues;
    older.track = *player->track(ids[0]);
    older.track.name = "a older";
    older.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    ChangeRecord newerOfB = older;  // b's is newer than the library's: it applies
    newerOfB.track = *player->track(ids[1]);
    newerOfB.track.name = "b from the log";
    ASSERT_TRUE(kvtest::writeFile(folder() + "/" + kChangeLogPrefix + "dead03",
                                  renderChangeRecord(older) + renderChangeRecord(newerOfB)));

    // The later change of a: a new name and a cover, saved.
    ASSERT_TRUE(kvtest::writeFile(home.file("cover.png"), "\x89PNG\r\n\x1A\npng"));
    {
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        ASSERT_EQ(track->put_Name(ComText::fromUtf8("a later")), kS_OK);
        ASSERT_EQ(track->AddArtworkFromFile(ComText::fromUtf8(home.file("cover.png")), nullptr),
                  kS_OK);
        ComText read;
        ASSERT_EQ(track->get_Name(&read), kS_OK);
    }
    ASSERT_TRUE(player->save());
    installComServer(nullptr);
    player.reset();

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        auto reopened = StandInPlayer::open(folder());
        ASSERT_TRUE(reopened);
        const std::optional<StoredTrack> a = reopened->track(ids[0]);
        EXPECT_EQ(a->name, "a later");
        EXPECT_EQ(a->artworkFiles.size(), 1u);
        EXPECT_EQ(reopened->track(ids[1])->name, "b from the log");
        EXPECT_TRUE(changeLogsIn(folder()).empty());
        // The log comes back, as a kill between the save and its removal
        // leaves it: folded again, it changes nothing.
        ASSERT_TRUE(kvtest::writeFile(folder() + "/" + kChangeLogPrefix + "dead03",
                                      renderChangeRecord(older) + renderChangeRecord(newerOfB)));
    }
}

// Another process that holds the player's folder (a slow or hung save)
// makes a save give up after a bounded wait, and a close as well; the log
// keeps the write, and the next opening folds it in.
TEST_F(PlayerChangeLog, AFolderHeldElsewhereBoundsSaveAndCloseAndTheLogKeepsTheWrite) {
    FolderHeld other(folder());
    ASSERT_TRUE(other.held());
    ASSERT_EQ(rename(2, "b while held"), kS_OK);
    std::future<bool> saved = std::async(std::launch::async, [this] { return player->save(); });
    if (saved.wait_for(60s) != std::future_status::ready) {
        other.release();
        FAIL() << "the save waited for the folder without end";
    }
    EXPECT_FALSE(saved.get());
    installComServer(nullptr);
    std::future<void> closed = std::async(std::launch::async, [this] { player.reset(); });
    if (closed.wait_for(60s) != std::future_status::ready) {
        other.release();
        FAIL() << "the close waited for the folder without end";
    }
    ASSERT_EQ(recordsIn(folder()).size(), 1u) << "the dead opening's log keeps the write";
    other.release();

    auto reopened = StandInPlayer::open(folder());
    EXPECT_EQ(reopened->track(ids[1])->name, "b while held");
    EXPECT_TRUE(changeLogsIn(folder()).empty());
}

// A dead opening's log that cannot be folded into a saved library (the
// folder is read-only now) is taken in all the same, held, and removed by
// the first save that holds it.
TEST_F(PlayerChangeLog, ALogFoldedWhileTheLibraryCannotBeSavedGoesWithTheFirstSave) {
    ChangeRecord a;
    a.kind = ChangeRecord::Kind::kValues;
    a.track = *player->track(ids[0]);
    a.track.name = "a from the log";
    ASSERT_TRUE(
        kvtest::writeFile(folder() + "/" + kChangeLogPrefix + "dead02", renderChangeRecord(a)));
    installComServer(nullptr);
    player.reset();
    {
        kvtest::ScopedMount readOnly = kvtest::ScopedMount::readOnly(folder());
        ASSERT_TRUE(readOnly.mounted()) << readOnly.error();
        player = StandInPlayer::open(folder());
        ASSERT_TRUE(player);
        EXPECT_EQ(player->track(ids[0])->name, "a from the log");
        EXPECT_EQ(changeLogsIn(folder()).size(), 1u);
        // Held by this opening: another one does not take it again.
        auto other = StandInPlayer::open(folder());
        EXPECT_EQ(other->track(ids[0])->name, "old a");
        EXPECT_FALSE(player->save());
    }
    EXPECT_TRUE(player->save());
    EXPECT_TRUE(changeLogsIn(folder()).empty());
    EXPECT_NE(kvtest::readFile(player->libraryXmlPath()).find("a from the log"), std::string::npos);
}

// A write the player cannot note in its change log (its folder read-only)
// is refused as what it is, and the library keeps the old value.
TEST_F(PlayerChangeLog, AWriteThatCannotBeNotedIsRefused) {
    kvtest::ScopedMount readOnly = kvtest::ScopedMount::readOnly(folder());
    ASSERT_TRUE(readOnly.mounted()) << readOnly.error();
    EXPECT_EQ(rename(1, "never noted"), kE_ACCESSDENIED);
    EXPECT_EQ(player->track(ids[0])->name, "old a");
}

}  // namespace
}  // namespace kv::player
