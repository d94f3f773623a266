// The player's in-place tag writes on real MP3 files, journalled
// (media_write_journal.h), when the write does not end as planned:
// - a child player killed at each step of the write, then the tag edited in
//   place by another program before the next opening: the edit stays, and
//   the opening's log names the file; without an edit the file stays as the
//   kill left it (its old tag or its new one, each whole);
// - a write failing with an I/O error whose put-back of the old tag fails
//   too: the writer says the file is left torn; the entry outlives the
//   writes of other files and the close, and the file gets its old tag back
//   at its own next write (which then goes on) or at the next opening;
// - a tag torn by a crash that also damaged the store: the store kept aside,
//   the tag is mended all the same from the write's note read from it;
// - a torn file moved since (its folder renamed): the next opening finds it
//   by its device and inode and mends it there, or names it and gives its
//   entry up; a file on a drive taken away waits for the drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/media_file_writer.h"
#include "platform/player/media_write_faults.h"
#include "platform/player/media_write_journal.h"
#include "platform/player/media_write_settlement.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/journal_test_support.h"
#include "tests/platform/player/loop_drive.h"
#include "tests/platform/player/media_probe.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/damaged_database.h"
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

// The length of the ID3v2 tag at the start of `bytes`, its header included.
std::size_t id3TagSize(const std::string& bytes) {
    if (bytes.size() < 10) return 0;
    return 10 + ((bytes[6] & 0x7F) << 21) + ((bytes[7] & 0x7F) << 14) + ((bytes[8] & 0x7F) << 7) +
           (bytes[9] & 0x7F);
}

class JournalledTagWrites : public ::testing::Test {
protected:
    JournalledTagWrites() {
        const std::string source = gnsdktest::musicFile(5, "mp3", 128, 0, 0, 3.0);
        EXPECT_FALSE(source.empty());
        pristine = home.file("pristine.mp3");
        // A user's file with the tags another program wrote and no ID3v1 tag.
        EXPECT_TRUE(gnsdktest::runFfmpeg(
            source,
            {"-map_metadata", "-1", "-c:a", "copy", "-metadata", "title=Before The Apply",
             "-metadata", "artist=Someone", "-write_id3v1", "0"},
            pristine));
    }

    // A fresh library in `name` with the pristine file as its one track,
    // beside the library or in a music folder of its own.
    std::string newLibrary(const std::string& name, std::string* media,
                           const std::string& music = std::string()) {
        const std::string folder = home.file(name + "/lib");
        *media = home.file(name + "/" + (music.empty() ? "" : music + "/") + "song.mp3");
        fs::create_directories(folder);
        fs::create_directories(fs::path(*media).parent_path());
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

    // A child player's write killed once the new tag is in place, the tag
    // then torn as a write cut inside its title leaves it (the new bytes
    // before the cut, the old after): the next opening must put the old tag
    // back. `clean`: the file's bytes before that write.
    void tearByAKill(const std::string& folder, const std::string& media, std::string* clean) {
        ASSERT_EQ(childWrites(folder, "Clean Title One"), 0);  // gives the tag its padding
        *clean = kvtest::readFile(media);
        ASSERT_EQ(childWrites(folder, "Applied Title Two", "after:MediaFile::writeInPlace:1"), -1);
        const std::string applied = kvtest::readFile(media);
        ASSERT_EQ(clean->size(), applied.size()) << "written in place";
        // The title as the frame holds it: Latin-1 (2.4), or UTF-16 (2.3).
        std::size_t cut = std::string::npos;
        for (const std::string& form :
             {std::string("Applied"), utf16("Applied", true), utf16("Applied", false)})
            cut = std::min(cut, applied.find(form));
        ASSERT_NE(cut, std::string::npos);
        cut += 3;
        const std::size_t tag = id3TagSize(*clean);
        const int fd = ::open(media.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, clean->data() + cut, tag - cut, static_cast<off_t>(cut)),
                  static_cast<ssize_t>(tag - cut));
        ::close(fd);
        const std::string torn = kvtest::readFile(media);
        ASSERT_FALSE(torn == *clean || torn == applied) << "the tag is torn";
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
void programOverwritesTitle(const std::string& path, const std::string& from,
                            const std::string& to) {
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
            EXPECT_EQ(said.find(media + " was changed by another program") != std::string::npos,
                      edited)
                << said;
            EXPECT_EQ(journalsIn(folder), 0u);
        }
    }
}

// An opening live before another one started a write of the file and died
// during it (its tag torn): the live opening's own write of the file mends
// the tag first, then writes; nothing of the dead write stays noted.
TEST_F(JournalledTagWrites, ALiveOpeningsWriteMendsATagALaterOpeningTore) {
    std::string media;
    const std::string folder = newLibrary("row", &media);
    auto live = StandInPlayer::open(folder);
    ASSERT_TRUE(live);
    std::string clean;
    ASSERT_NO_FATAL_FAILURE(tearByAKill(folder, media, &clean));
    installComServer(live);
    {
        kvtest::ComThread com;
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        ASSERT_TRUE(track);
        ASSERT_EQ(track->put_Artist(ComText::fromUtf8("Written Live")), kS_OK);
        ComText read;
        ASSERT_EQ(track->get_Artist(&read), kS_OK);
    }
    installComServer(nullptr);
    const auto tags = kvtest::probeTags(media);
    EXPECT_EQ(tags.at("title"), "Clean Title One") << "the torn title mended";
    EXPECT_EQ(tags.at("artist"), "Written Live");
    EXPECT_EQ(live->trackByLocation(media)->name, "Clean Title One");
    EXPECT_EQ(journalsIn(folder), 0u);
}

// A crash that tore a tag and also damaged the store (a page of its tracks
// overwritten, the note of the torn write in its log still sound): the store
// is kept aside, and the torn write's note, read from it before, outlives it
// in the new store, whose opening mends the tag before the file is read
// again; the library then holds the title the file had before the torn
// write, not the torn bytes.
TEST_F(JournalledTagWrites, ATagTornByACrashThatDamagedTheStoreIsMended) {
    std::string media;
    const std::string folder = newLibrary("row", &media);
    std::string clean;
    ASSERT_NO_FATAL_FAILURE(tearByAKill(folder, media, &clean));
    const std::string store = folder + "/" + kLibraryStoreName;
    ASSERT_TRUE(fs::exists(store + "-wal")) << "the kill left the store's log";
    ASSERT_TRUE(kvtest::damageSqliteTable(store, "tracks"));

    const std::string said = kvtest::openPlayerSaying(folder);
    EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("took 1 note of media file writes from the damaged store"),
              std::string::npos)
        << said;
    EXPECT_TRUE(kvtest::readFile(media) == clean) << "the torn tag is mended";
    EXPECT_EQ(kvtest::probeTags(media)["title"], "Clean Title One");
    const auto player = StandInPlayer::open(folder);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->trackByLocation(media)->name, "Clean Title One");
    EXPECT_EQ(journalsIn(folder), 0u);
}

StoredTrack titled(const std::string& path, const std::string& title) {
    StoredTrack stored;
    stored.location = path;
    stored.name = title;
    stored.artist = "Someone";
    return stored;
}

const MediaWrite kTitleAndArtist{kTagName | kTagArtist, {}};

// After the failed write the player writes another file in place, or the
// same file again (the user tries once more), where it is or after its
// folder was renamed: that write mends the file first (its old tag back)
// and goes on; only a file that cannot be mended now is refused, for what
// stops it. The other file's write stands, and the failed write's entry,
// outliving it and the close, mends the file at the next opening.
TEST_F(JournalledTagWrites, AWriteWhosePutBackFailedIsMendedAtTheFilesNextWriteOrTheNextOpening) {
    enum class Then { kAnotherFile, kSameFile, kSameFileMoved, kSameFileStillFailing };
    struct Case {
        const char* name;
        std::size_t bytesFirst;  // the disk takes these, then fails; 0: all but the tag's last
        Then then;
    };
    // The titles are as long: the tag's last byte (padding, or the last
    // frame's) is the same in both. Cut there, every byte the write changes
    // landed, and yet the write failed.
    const Case cases[] = {
        {"cut inside the title, then another file", 30, Then::kAnotherFile},
        {"cut at the tag's last byte, then another file", 0, Then::kAnotherFile},
        {"cut inside the title, then the same file again", 30, Then::kSameFile},
        {"cut at the tag's last byte, then the same file again", 0, Then::kSameFile},
        {"cut inside the title, then the same file in its renamed folder", 30,
         Then::kSameFileMoved},
        {"cut inside the title, then the same file on a disk still failing", 30,
         Then::kSameFileStillFailing},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string media;
        const std::string folder = newLibrary("row" + std::to_string(row++), &media, "music");
        const std::string other = media + ".other.mp3";
        fs::copy_file(pristine, other);
        auto journal = std::make_unique<kvtest::StoreJournal>(folder);
        std::string reason;
        // The first writes give the tags their padding.
        ASSERT_EQ(journal->write(titled(media, "Clean Title One"), kTitleAndArtist, &reason), kS_OK)
            << reason;
        ASSERT_EQ(journal->write(titled(other, "Clean Title One"), kTitleAndArtist, &reason), kS_OK)
            << reason;
        const std::string cleanBytes = kvtest::readFile(media);
        const Identity padded = identityOf(media);

        // The disk under the file fails part way through the new tag; the
        // put-back of the old one fails at once.
        failWritesInto(media, c.bytesFirst != 0 ? c.bytesFirst : id3TagSize(cleanBytes) - 1);
        EXPECT_EQ(journal->write(titled(media, "Applied Title Two"), kTitleAndArtist, &reason),
                  kE_FAIL);
        if (c.then != Then::kSameFileStillFailing) clearWriteFaults();
        EXPECT_NE(reason.find(media), std::string::npos) << reason;
        EXPECT_NE(reason.find("left torn"), std::string::npos) << reason;
        EXPECT_NE(reason.find("next write"), std::string::npos) << reason;
        EXPECT_NE(reason.find("next opening"), std::string::npos) << reason;
        const std::string failed = kvtest::readFile(media);
        ASSERT_EQ(identityOf(media), padded);
        ASSERT_FALSE(failed == cleanBytes) << "the failed write changed the file";

        // The next write, and the close.
        std::string written = media;
        if (c.then == Then::kSameFileMoved) {
            const std::string music = fs::path(media).parent_path().string();
            fs::rename(music, music + " renamed");
            written = music + " renamed/song.mp3";
        }
        const bool mendsThenWrites = c.then == Then::kSameFile || c.then == Then::kSameFileMoved;
        if (c.then == Then::kAnotherFile) {
            const Identity otherBefore = identityOf(other);
            ASSERT_EQ(journal->write(titled(other, "Applied Title Two"), kTitleAndArtist, &reason),
                      kS_OK)
                << reason;
            EXPECT_EQ(identityOf(other), otherBefore) << "written in place";
        } else if (mendsThenWrites) {
            ::testing::internal::CaptureStderr();
            const HRESULT answer =
                journal->write(titled(written, "Third Title Now"), kTitleAndArtist, &reason);
            const std::string said = ::testing::internal::GetCapturedStderr();
            ASSERT_EQ(answer, kS_OK) << reason;
            EXPECT_EQ(said, "");
            EXPECT_EQ(identityOf(written), padded) << "mended and written in place";
            const auto tags = kvtest::probeTags(written);
            EXPECT_EQ(tags.at("title"), "Third Title Now");
            EXPECT_EQ(tags.at("artist"), "Someone");
        } else {
            // Refused for what stops it now; no promise of a later mend that
            // nothing keeps: the entry stays, and so does the file.
            EXPECT_EQ(journal->write(titled(media, "Third Title Now"), kTitleAndArtist, &reason),
                      kE_FAIL);
            clearWriteFaults();
            EXPECT_NE(reason.find(std::strerror(EIO)), std::string::npos) << reason;
            EXPECT_NE(reason.find("cannot be put back now"), std::string::npos) << reason;
            EXPECT_TRUE(kvtest::readFile(media) == failed);
        }
        journal.reset();
        if (mendsThenWrites) {
            EXPECT_EQ(journalsIn(folder), 0u) << "the mend ended the failed write's entry";
            // Nothing to mend; the file, written around the library, is read
            // again as another program's edit would be (where it still is).
            EXPECT_EQ(kvtest::openPlayerSaying(folder),
                      c.then == Then::kSameFileMoved
                          ? ""
                          : "stand-in player: read the tags of 1 media file again: they changed "
                            "since the library store last saw them\n");
            EXPECT_EQ(kvtest::probeTags(written)["title"], "Third Title Now");
            continue;
        }
        EXPECT_EQ(journalsIn(folder), 1u) << "the close keeps the entry of the failed write";
        EXPECT_TRUE(kvtest::readFile(media) == failed);
        EXPECT_EQ(identityOf(media), padded);

        const std::string said = kvtest::openPlayerSaying(folder);
        EXPECT_TRUE(kvtest::readFile(media) == cleanBytes) << said;
        EXPECT_EQ(kvtest::probeTags(media)["title"], "Clean Title One");
        if (c.then == Then::kAnotherFile) {
            EXPECT_EQ(kvtest::probeTags(other)["title"], "Applied Title Two") << said;
        }
        EXPECT_EQ(journalsIn(folder), 0u);

        // Mended, the file takes the write again.
        kvtest::StoreJournal after(folder);
        ASSERT_EQ(after.write(titled(media, "Applied Title Two"), kTitleAndArtist, &reason), kS_OK)
            << reason;
        EXPECT_EQ(kvtest::probeTags(media)["title"], "Applied Title Two");
    }
}

// A write cut short, then its file moved before the next opening (its
// folder renamed, or moved away where only the player's library knows it):
// the opening finds the file by its device and inode and puts its old tag
// back there. A file it cannot find, it names, and gives its entry up: its
// drive is there, nothing brings the file back to the entry's path.
TEST_F(JournalledTagWrites, ATornFileMovedSinceIsMendedWhereItIsOrNamedAndGivenUp) {
    struct Case {
        const char* name;
        // Moves the file (its folder `music`, in `row`); where it is now, or
        // empty when it is gone.
        std::function<std::string(const std::string& row, const std::string& music)> move;
        bool libraryKnows;  // the replay's locator names the new place
        bool found;
    };
    const auto renameTo = [](const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        fs::rename(from, to);
    };
    const Case cases[] = {
        {"its folder renamed",
         [&](const std::string& row, const std::string& music) {
             renameTo(music, row + "/Album (2019)");
             return row + "/Album (2019)/song.mp3";
         },
         false, true},
        {"its folder moved into a new folder beside it",
         [&](const std::string& row, const std::string& music) {
             renameTo(music, row + "/Archive/2019/Album");
             return row + "/Archive/2019/Album/song.mp3";
         },
         false, true},
        {"renamed in its folder",
         [&](const std::string&, const std::string& music) {
             renameTo(music + "/song.mp3", music + "/01 Song.mp3");
             return music + "/01 Song.mp3";
         },
         false, true},
        {"moved far away, where the library knows it",
         [&](const std::string& row, const std::string& music) {
             renameTo(music + "/song.mp3", row + "/far/a/b/c/d/song.mp3");
             return row + "/far/a/b/c/d/song.mp3";
         },
         true, true},
        {"moved far away, where nothing knows it",
         [&](const std::string& row, const std::string& music) {
             renameTo(music + "/song.mp3", row + "/far/a/b/c/d/song.mp3");
             return row + "/far/a/b/c/d/song.mp3";
         },
         false, false},
        {"removed",
         [](const std::string&, const std::string& music) {
             fs::remove(music + "/song.mp3");
             return std::string();
         },
         false, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string media;
        const std::string name = "row" + std::to_string(row++);
        const std::string folder = newLibrary(name, &media, "music");
        std::string clean;
        ASSERT_NO_FATAL_FAILURE(tearByAKill(folder, media, &clean));
        ASSERT_EQ(journalsIn(folder), 1u);
        const std::string torn = kvtest::readFile(media);
        struct stat before {};
        ASSERT_EQ(::stat(media.c_str(), &before), 0);
        const std::string now = c.move(home.file(name), fs::path(media).parent_path().string());

        std::string said;
        if (c.libraryKnows) {
            // As the player's library answers: every place it knows of a
            // file of that device and inode, not all of them that file.
            const MediaFileLocator library = [&](std::uint64_t device, std::uint64_t inode) {
                std::vector<std::string> places = {media, home.file(name + "/lib/nothing.mp3")};
                if (device == before.st_dev && inode == before.st_ino) places.push_back(now);
                return places;
            };
            kvtest::StoreJournal opening(folder);
            settleMediaWrites(opening.store(), library, nullptr, &said);
        } else {
            said = kvtest::openPlayerSaying(folder);
        }
        EXPECT_EQ(journalsIn(folder), 0u) << said;
        if (c.found) {
            EXPECT_TRUE(kvtest::readFile(now) == clean) << said;
            EXPECT_EQ(kvtest::probeTags(now)["title"], "Clean Title One");
            EXPECT_EQ(said.find("given up"), std::string::npos) << said;
            EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
        } else {
            if (!now.empty()) {
                EXPECT_TRUE(kvtest::readFile(now) == torn) << "a file not found is not touched";
            }
            EXPECT_NE(said.find(media + " cannot be found"), std::string::npos) << said;
            EXPECT_NE(said.find("given up"), std::string::npos) << said;
        }
    }
}

// The music on a drive of its own, the library elsewhere; a write cut short,
// then the drive taken away before the next opening: the entry stays, and
// the log says the file's drive is not there. Back, the file is mended by
// that opening's first write of it (which then goes on), or by the next
// opening.
TEST_F(JournalledTagWrites, AnEntryWhoseDriveIsAwayWaitsForTheDrive) {
    struct Case {
        const char* name;
        bool writtenByThatOpening;
    };
    const Case cases[] = {{"then that opening writes the file", true},
                          {"then the next opening mends it", false}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "row" + std::to_string(row++);
        const std::string folder = home.file(name + "/lib");
        kvtest::LoopDrive drive(home.file(name + "/drive.img"), home.file(name + "/drive"),
                                16 << 20);
        ASSERT_TRUE(drive.mounted()) << drive.error();
        const std::string media = home.file(name + "/drive/music/song.mp3");
        fs::create_directories(folder);
        fs::create_directories(fs::path(media).parent_path());
        fs::copy_file(pristine, media);
        NewTrack added;
        added.location = media;
        added.name = "Before The Apply";
        StandInPlayer::open(folder)->addTrack(added);
        std::string clean;
        ASSERT_NO_FATAL_FAILURE(tearByAKill(folder, media, &clean));
        const std::string torn = kvtest::readFile(media);

        ASSERT_TRUE(drive.unmount()) << drive.error();
        const std::string said = kvtest::openPlayerSaying(folder);
        EXPECT_EQ(journalsIn(folder), 1u) << said;
        EXPECT_NE(said.find(media + " is not there, and no mounted drive is the one that held it"),
                  std::string::npos)
            << said;

        if (c.writtenByThatOpening) {
            // As the player's open hands its journal what stayed.
            std::string problems;
            std::vector<MediaJournalEntry> unmended;
            auto journal = std::make_unique<kvtest::StoreJournal>(folder);
            settleMediaWrites(journal->store(), nullptr, &unmended, &problems);
            ASSERT_EQ(unmended.size(), 1u) << problems;
            journal->journal().leftUnmended(std::move(unmended));
            ASSERT_TRUE(drive.mount()) << drive.error();
            EXPECT_TRUE(kvtest::readFile(media) == torn);
            std::string reason;
            ASSERT_EQ(journal->write(titled(media, "Third Title Now"), kTitleAndArtist, &reason),
                      kS_OK)
                << reason;
            journal.reset();
            // The write went over the mended tag: every other value is the
            // clean tag's.
            const std::string cleanCopy = home.file(name + "/clean.mp3");
            ASSERT_TRUE(kvtest::writeFile(cleanCopy, clean));
            auto expected = kvtest::probeTags(cleanCopy);
            expected["title"] = "Third Title Now";
            EXPECT_EQ(kvtest::probeTags(media), expected);
            EXPECT_EQ(journalsIn(folder), 0u);
        } else {
            ASSERT_TRUE(drive.mount()) << drive.error();
            const std::string said = kvtest::openPlayerSaying(folder);
            EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
            EXPECT_EQ(said.find("not there"), std::string::npos) << said;
            EXPECT_TRUE(kvtest::readFile(media) == clean);
            EXPECT_EQ(journalsIn(folder), 0u);
        }
    }
}

}  // namespace
}  // namespace kv::player
