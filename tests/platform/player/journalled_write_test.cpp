// The player's in-place tag writes on real MP3 files, journalled
// (media_write_journal.h), when the write does not end as planned:
// - a child player killed at each step of the write, then the tag edited in
//   place by another program before the next opening: the edit stays, and
//   the opening's log names the file; without an edit the file stays as the
//   kill left it (its old tag or its new one, each whole);
// - a write failing with an I/O error whose put-back of the old tag fails
//   too: the writer says the file is left torn and writes it no more, the
//   entry outlives the next write and the close, and the next opening (the
//   first that reaches the file's folder) gives the file its old tag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_faults.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/journal_test_support.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

using kvtest::journalsIn;

struct Identity {
    ino_t inode = 0;
    off_t size = -1;
    bool operator==(const Identity& o) const { return inode == o.inode && size == o.size; }
};
Identity identityOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? Identity{info.st_ino, info.st_size} : Identity{};
}

// The text as UTF-16 with the byte order of the frame's mark, as the tag
// holds a title the player wrote.
std::string utf16(const std::string& ascii, bool littleEndian) {
    std::string out;
    for (const char c : ascii) {
        out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

class JournalledTagWrites : public ::testing::Test {
protected:
    JournalledTagWrites() {
        const std::string source = gnsdktest::musicFile(5, "mp3", 128, 0, 0, 3.0);
        EXPECT_FALSE(source.empty());
        pristine = home.file("pristine.mp3");
        // A user's file with the tags another program wrote and no ID3v1 tag.
        EXPECT_TRUE(gnsdktest::runFfmpeg(source,
                                         {"-map_metadata", "-1", "-c:a", "copy", "-metadata",
                                          "title=Before The Apply", "-metadata", "artist=Someone",
                                          "-write_id3v1", "0"},
                                         pristine));
    }

    // A fresh library in `name` with the pristine file as its one track.
    std::string newLibrary(const std::string& name, std::string* media) {
        const std::string folder = home.file(name + "/lib");
        *media = home.file(name + "/song.mp3");
        fs::create_directories(folder);
        fs::copy_file(pristine, *media);
        NewTrack track;
        track.location = *media;
        track.name = "Before The Apply";
        StandInPlayer::open(folder)->addTrack(track);
        return folder;
    }

    // A child player renames the track (and gives it the year 2024); -1
    // when a kill point ended it.
    int childWrites(const std::string& folder, const std::string& title,
                    const std::string& killPoints = std::string()) {
        if (!killPoints.empty()) ::setenv("KV_PLAYER_KILL_POINTS", killPoints.c_str(), 1);
        kvtest::ChildProcess child({KV_PLAYER_WRITE_CHILD, folder, title});
        ::unsetenv("KV_PLAYER_KILL_POINTS");
        EXPECT_TRUE(child.started());
        return child.wait();
    }

    kvtest::TempHome home;
    std::string pristine;
};

// Another tag editor saves the file in place: TagLib, as editors built on it
// do, when the new tag fits the old one's padding.
void editorSavesTitle(const std::string& path, const std::string& title) {
    TagLib::MPEG::File file(path.c_str(), false);
    ASSERT_TRUE(file.isValid());
    file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate));
}

// Another program overwrites the title's characters in place with as many
// others.
void programOverwritesTitle(const std::string& path, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = kvtest::readFile(path);
    // As the frame holds it: UTF-16 (2.3), UTF-8 or Latin-1 (2.4).
    const std::string forms[][2] = {
        {utf16(from, true), utf16(to, true)}, {utf16(from, false), utf16(to, false)}, {from, to}};
    for (const auto& form : forms) {
        const std::size_t at = bytes.find(form[0]);
        if (at == std::string::npos || at > 64 * 1024) continue;
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, form[1].data(), form[1].size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(form[1].size()));
        ::close(fd);
        return;
    }
    FAIL() << "no title \"" << from << "\" in the tag of " << path;
}

TEST_F(JournalledTagWrites, AKilledWriteThenAnEditInPlaceByAnotherProgramKeepsTheEdit) {
    const std::string first = "Clean Title One", applied = "Applied Title Two";
    struct Edit {
        const char* name;
        // Edits the file that holds `title`; the title it holds after.
        std::function<std::string(const std::string& path, const std::string& title)> apply;
    };
    const Edit edits[] = {
        {"no edit", [](const std::string&, const std::string& title) { return title; }},
        {"a tag editor's save that fits the padding",
         [](const std::string& path, const std::string&) {
             editorSavesTitle(path, "The User's Own Edit");
             return std::string("The User's Own Edit");
         }},
        {"the title's characters overwritten",
         [](const std::string& path, const std::string& title) {
             // As many characters, unlike either write's title.
             const std::string edit = std::string("Zyxwvutsrqponmlkjih").substr(0, title.size());
             programOverwritesTitle(path, title, edit);
             return edit;
         }},
    };
    struct Point {
        const char* rule;
        std::string holds;  // the title the file holds after the kill
    };
    const Point points[] = {{"after:MediaFile::journalEntry:1", first},
                            {"after:MediaFile::writeInPlace:1", applied}};
    int row = 0;
    for (const Point& point : points) {
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(point.rule) + ", " + edit.name);
            std::string media;
            const std::string folder = newLibrary("row" + std::to_string(row++), &media);
            // The first write gives the tag the padding the next one fits in.
            ASSERT_EQ(childWrites(folder, first), 0);
            const Identity padded = identityOf(media);
            ASSERT_EQ(childWrites(folder, applied, point.rule), -1) << "the kill point ends it";
            ASSERT_EQ(journalsIn(folder), 1u);
            ASSERT_EQ(identityOf(media), padded) << "written in place";
            ASSERT_EQ(kvtest::probeTags(media)["title"], point.holds);

            const std::string title = edit.apply(media, point.holds);
            if (HasFatalFailure()) return;
            ASSERT_EQ(identityOf(media), padded) << "the edit keeps the inode and the length";
            const std::string before = kvtest::readFile(media);
            const std::string said = kvtest::openPlayerSaying(folder);

            EXPECT_TRUE(kvtest::readFile(media) == before) << "the opening changed the file";
            EXPECT_EQ(kvtest::probeTags(media)["title"], title);
            const bool edited = title != point.holds;
            EXPECT_EQ(said.find(media + " was changed by another program") != std::string::npos, edited)
                << said;
            EXPECT_EQ(journalsIn(folder), 0u);
        }
    }
}

// After the failed write the player writes another file in place, or the
// same file again (the user tries once more): that write stands, through a
// copy, and the failed write's entry, finding another file, leaves it.
TEST_F(JournalledTagWrites, AWriteWhosePutBackFailedIsMendedAtTheNextOpening) {
    const auto track = [](const std::string& path, const std::string& title) {
        StoredTrack stored;
        stored.location = path;
        stored.name = title;
        stored.artist = "Someone";
        return stored;
    };
    const MediaWrite titleAndArtist{kTagName | kTagArtist, {}};
    struct Case {
        const char* name;
        std::size_t bytesFirst;  // the disk takes these, then fails; 0: all but the tag's last
        bool sameFileAgain;
    };
    // The titles are as long: the tag's last byte (padding, or the last
    // frame's) is the same in both. Cut there, every byte the write changes
    // landed, and yet the write failed.
    const Case cases[] = {
        {"cut inside the title, then another file", 30, false},
        {"cut at the tag's last byte, then another file", 0, false},
        {"cut inside the title, then the same file again", 30, true},
        {"cut at the tag's last byte, then the same file again", 0, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string media;
        const std::string folder = newLibrary("row" + std::to_string(row++), &media);
        const std::string other = media + ".other.mp3";
        fs::copy_file(pristine, other);
        auto journal = std::make_unique<MediaWriteJournal>(folder);
        std::string reason;
        // The first writes give the tags their padding.
        ASSERT_EQ(writeMediaFile(track(media, "Clean Title One"), titleAndArtist, true, &reason,
                                 journal.get()), kS_OK)
            << reason;
        ASSERT_EQ(writeMediaFile(track(other, "Clean Title One"), titleAndArtist, true, &reason,
                                 journal.get()), kS_OK)
            << reason;
        const std::string cleanBytes = kvtest::readFile(media);
        const Identity padded = identityOf(media);

        // The disk under the file fails part way through the new tag; the
        // put-back of the old one fails at once.
        const std::size_t tagBytes = 10 + ((cleanBytes[6] & 0x7F) << 21) + ((cleanBytes[7] & 0x7F) << 14) +
                                     ((cleanBytes[8] & 0x7F) << 7) + (cleanBytes[9] & 0x7F);
        failWritesInto(media, c.bytesFirst != 0 ? c.bytesFirst : tagBytes - 1);
        EXPECT_EQ(writeMediaFile(track(media, "Applied Title Two"), titleAndArtist, true, &reason,
                                 journal.get()),
                  kE_FAIL);
        clearWriteFaults();
        EXPECT_NE(reason.find(media), std::string::npos) << reason;
        EXPECT_NE(reason.find("left torn"), std::string::npos) << reason;
        EXPECT_NE(reason.find("next opening"), std::string::npos) << reason;
        const std::string failed = kvtest::readFile(media);
        ASSERT_EQ(identityOf(media), padded);
        ASSERT_FALSE(failed == cleanBytes) << "the failed write changed the file";

        // The next write, and the close. The torn file itself is not written
        // again (a copy of it would carry the torn tag on) until it is mended.
        if (c.sameFileAgain) {
            EXPECT_EQ(writeMediaFile(track(media, "Applied Title Two"), titleAndArtist, true, &reason,
                                     journal.get()),
                      kE_FAIL);
            EXPECT_NE(reason.find("not written again"), std::string::npos) << reason;
        } else {
            const Identity otherBefore = identityOf(other);
            ASSERT_EQ(writeMediaFile(track(other, "Applied Title Two"), titleAndArtist, true, &reason,
                                     journal.get()), kS_OK)
                << reason;
            EXPECT_EQ(identityOf(other), otherBefore) << "written in place";
        }
        journal.reset();
        EXPECT_EQ(journalsIn(folder), 1u) << "the close keeps the entry of the failed write";
        EXPECT_TRUE(kvtest::readFile(media) == failed);
        EXPECT_EQ(identityOf(media), padded);

        const std::string said = kvtest::openPlayerSaying(folder);
        EXPECT_TRUE(kvtest::readFile(media) == cleanBytes) << said;
        EXPECT_EQ(kvtest::probeTags(media)["title"], "Clean Title One");
        if (!c.sameFileAgain) {
            EXPECT_EQ(kvtest::probeTags(other)["title"], "Applied Title Two") << said;
        }
        EXPECT_EQ(journalsIn(folder), 0u);

        // Mended, the file takes the write again.
        MediaWriteJournal after(folder);
        ASSERT_EQ(writeMediaFile(track(media, "Applied Title Two"), titleAndArtist, true, &reason,
                                 &after), kS_OK)
            << reason;
        EXPECT_EQ(kvtest::probeTags(media)["title"], "Applied Title Two");
    }
}

// The folder of a torn file cannot be reached at the next opening (a drive
// not mounted): the entry stays, that opening does not write the file once
// it is back, and the first opening that reaches it mends it.
TEST_F(JournalledTagWrites, AnEntryWhoseFolderIsAwayWaitsForItsFolder) {
    // The music on a drive of its own, the library elsewhere.
    const std::string folder = home.file("away/lib");
    const std::string media = home.file("drive/music/song.mp3");
    fs::create_directories(folder);
    fs::create_directories(fs::path(media).parent_path());
    fs::copy_file(pristine, media);
    NewTrack added;
    added.location = media;
    added.name = "Before The Apply";
    StandInPlayer::open(folder)->addTrack(added);
    StoredTrack stored;
    stored.location = media;
    stored.artist = "Someone";
    const MediaWrite titleAndArtist{kTagName | kTagArtist, {}};
    std::string reason;
    {
        MediaWriteJournal journal(folder);
        stored.name = "Clean Title One";
        ASSERT_EQ(writeMediaFile(stored, titleAndArtist, true, &reason, &journal), kS_OK) << reason;
    }
    const std::string cleanBytes = kvtest::readFile(media);
    {
        MediaWriteJournal journal(folder);
        failWritesInto(media, 30);
        stored.name = "Applied Title Two";
        EXPECT_EQ(writeMediaFile(stored, titleAndArtist, true, &reason, &journal), kE_FAIL);
        clearWriteFaults();
    }
    const std::string torn = kvtest::readFile(media);
    ASSERT_FALSE(torn == cleanBytes);

    const std::string music = fs::path(media).parent_path().string();
    const std::string away = music + ".away";
    fs::rename(music, away);
    const std::string said = kvtest::openPlayerSaying(folder);
    EXPECT_EQ(journalsIn(folder), 1u) << said;
    EXPECT_NE(said.find(media), std::string::npos) << said;

    // An opening that could not reach it does not write the file once it is
    // back (as the player's open hands the journal what stayed).
    std::string problems;
    std::vector<MediaJournalEntry> unmended;
    replayMediaWriteJournals(folder, &problems, &unmended);
    ASSERT_EQ(unmended.size(), 1u) << problems;
    MediaWriteJournal journal(folder);
    journal.leftUnmended(std::move(unmended));
    fs::rename(away, music);
    stored.name = "Third Title";
    EXPECT_EQ(writeMediaFile(stored, titleAndArtist, true, &reason, &journal), kE_FAIL);
    EXPECT_NE(reason.find("not written again"), std::string::npos) << reason;
    EXPECT_TRUE(kvtest::readFile(media) == torn);

    // The next opening mends it first, then writes.
    EXPECT_EQ(childWrites(folder, "Third Title"), 0);
    EXPECT_EQ(kvtest::probeTags(media)["title"], "Third Title");
    EXPECT_EQ(kvtest::probeTags(media)["artist"], "Someone");
    EXPECT_EQ(journalsIn(folder), 0u);
}

}  // namespace
}  // namespace kv::player
