// The player's store after its files were damaged, cut, put back from a
// copy or rebuilt between two openings, as a table: what the next opening
// finds, keeps aside and says, and what the library holds then.
//
// Every row starts from the same history: an opening writes the artist
// "first" and closes (a copy of the store is taken then, as a backup
// would), another writes the artist "second" and a long comment and
// closes, and a child player (kv_player_write_child) writes the name and is
// killed right after its answer, leaving the store's write-ahead log and its
// index. Rows about the store's own file open and close once more first
// (the log taken into the file, the export written).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/player/library_file.h"
#include "platform/player/store/library_store.h"
#include "platform/player/stand_in_player.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// A comment long enough to take overflow pages of the store, its end marked.
const std::string kLongComment = std::string(12000, 'c') + " end of the long comment";

struct Files {
    std::string folder, store, log, index;
    std::string backup;  // the store's file after the first opening closed
};

std::string readBytes(const std::string& path) {
    return kvtest::readFile(path);
}
void writeBytesAt(const std::string& path, std::uint64_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}
std::uint32_t pageSizeOf(const std::string& store) {
    const std::string header = readBytes(store).substr(0, 100);
    const std::uint32_t size = (std::uint32_t(static_cast<unsigned char>(header[16])) << 8) |
                               static_cast<unsigned char>(header[17]);
    return size == 1 ? 65536 : size;
}

// ---- what is done to the files

void logCutInHalf(const Files& f) {
    ASSERT_EQ(::truncate(f.log.c_str(), static_cast<off_t>(fs::file_size(f.log) / 2)), 0);
}
void logPageOverwritten(const Files& f) {
    // One page of other bytes over the log's first frame, as a disk or
    // another program leaves it.
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919u + 13u) & 0xFF);
    ASSERT_GT(fs::file_size(f.log), 32u + 4096u);
    writeBytesAt(f.log, 32, garbage);
}
void logByteChanged(const Files& f) {
    const std::uint64_t at = fs::file_size(f.log) / 3;
    std::string byte = readBytes(f.log).substr(at, 1);
    byte[0] = static_cast<char>(byte[0] ^ 0x40);
    writeBytesAt(f.log, at, byte);
}
void logRemoved(const Files& f) {
    ASSERT_EQ(::unlink(f.log.c_str()), 0);
}
void storePutBackFromTheCopy(const Files& f) {
    ASSERT_TRUE(kvtest::writeFile(f.store, f.backup));
}
void storeCutInAPage(const Files& f) {
    ASSERT_EQ(::truncate(f.store.c_str(), static_cast<off_t>(fs::file_size(f.store) - 1000)), 0);
}
void storeCutByItsLastPage(const Files& f) {
    const std::uint64_t size = fs::file_size(f.store);
    ASSERT_EQ(::truncate(f.store.c_str(), static_cast<off_t>(size - pageSizeOf(f.store))), 0);
}
void longCommentZeroed(const Files& f) {
    // Every page that holds the comment's end (the live one among them),
    // zeroed as a failing disk leaves a block.
    const std::string bytes = readBytes(f.store);
    const std::uint32_t page = pageSizeOf(f.store);
    int zeroed = 0;
    for (size_t at = bytes.find("end of the long comment"); at != std::string::npos;
         at = bytes.find("end of the long comment", at + 1)) {
        writeBytesAt(f.store, at / page * page, std::string(page, '\0'));
        ++zeroed;
    }
    ASSERT_GT(zeroed, 0);
}
void headerDamagedAndCut(const Files& f) {
    // Cut to its first bytes, the second half of its header overwritten.
    ASSERT_EQ(::truncate(f.store.c_str(), 100), 0);
    writeBytesAt(f.store, 40, std::string(60, '*'));
}
// The usual repairs with SQLite's own shell, each into a new file that takes
// the store's place: the store written out as SQL and read in again, or
// cloned table by table. (The shell's ".recover" needs a table this
// system's SQLite is built without.)
void rebuiltBySqliteShell(const Files& f, const std::string& command, const std::string& rebuilt) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(fs::exists(rebuilt));
    const std::string header = readBytes(rebuilt);
    ASSERT_GE(header.size(), 100u);
    ASSERT_EQ(header[20], 0) << "made without reserved bytes";
    fs::rename(rebuilt, f.store);
}
void rebuiltByDump(const Files& f) {
    const std::string rebuilt = f.folder + "/rebuilt.sqlite";
    rebuiltBySqliteShell(f, "sqlite3 '" + f.store + "' .dump | sqlite3 '" + rebuilt + "'", rebuilt);
}
void rebuiltByClone(const Files& f) {
    const std::string rebuilt = f.folder + "/rebuilt.sqlite";
    rebuiltBySqliteShell(
        f, "sqlite3 '" + f.store + "' \".clone '" + rebuilt + "'\" >/dev/null 2>&1", rebuilt);
}
void nothing(const Files&) {}

// What the row's opening does after it opened.
enum class Then {
    kNothing,
    // Writes the comment and the artist, closes, and opens again: sound.
    kWritesAndOpensAgain,
    // The folder read-only: every write is refused as its folder's.
    kRefusesWrites,
};

struct DamageRow {
    const char* name;
    bool withItsLog;  // the child's log left as the kill left it
    void (*damage)(const Files&);
    bool readOnlyFolder;
    const char* said;    // what the opening says (part of it); null: nothing of damage
    const char* keptAs;  // part of the name of the file kept aside; null: none
    const char* artist;  // the track's artist afterwards
    Then then;
};
void PrintTo(const DamageRow& row, std::ostream* os) {
    *os << row.name;
}

class StoreDamage : public ::testing::TestWithParam<DamageRow> {
protected:
    StoreDamage() {
        fs::create_directories(home.file("music"));
        fs::create_directories(folder());
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 2.0);
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav, {"-c:a", "flac"}, flac()));
        NewTrack added;
        added.location = flac();
        added.name = "old name";
        added.artist = "old artist";
        trackId = open()->addTrack(added);
    }

    std::string folder() const { return home.file("lib"); }
    std::string flac() const { return home.file("music/song.flac"); }
    Files files() const {
        const std::string store = folder() + "/" + kLibraryStoreName;
        return Files{folder(), store, store + "-wal", store + "-shm", std::string()};
    }

    std::shared_ptr<StandInPlayer> open() {
        std::string error;
        auto player = StandInPlayer::open(folder(), &error);
        EXPECT_TRUE(player) << error;
        return player;
    }

    // Writes the fields of the library's first track through `player` as one
    // set, ended by the read of its name.
    static HRESULT write(const std::shared_ptr<StandInPlayer>& player, const char* artist,
                         const std::string* comment = nullptr) {
        installComServer(player);
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        installComServer(nullptr);
        if (!track) return kE_POINTER;
        const HRESULT put = track->put_Artist(ComText::fromUtf8(artist));
        if (failed(put)) return put;
        if (comment) track->put_Comment(ComText::fromUtf8(*comment));
        ComText read;
        return track->get_Name(&read);
    }

    // The files kept aside whose name holds `part` and ends in `ending`.
    std::vector<std::string> keptAside(const std::string& part, const std::string& ending) const {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name.find(part) != std::string::npos && name.size() >= ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                kept.push_back(entry.path().string());
        }
        return kept;
    }

    // The history every row starts from (see the top).
    void history(Files* f) {
        {
            auto player = open();
            ASSERT_EQ(write(player, "first"), kS_OK);
        }
        ASSERT_FALSE(fs::exists(f->log)) << "a clean close leaves no log";
        f->backup = readBytes(f->store);
        {
            auto player = open();
            ASSERT_EQ(write(player, "second", &kLongComment), kS_OK);
        }
        setenv("KV_PLAYER_KILL_POINTS", "after:IITTrack::get_Name:1", 1);
        kvtest::ChildProcess child(
            {KV_PLAYER_WRITE_CHILD, folder(), "--track", "1", "--name", "by the child"});
        unsetenv("KV_PLAYER_KILL_POINTS");
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), -1) << "killed after its answer";
        ASSERT_TRUE(fs::exists(f->log)) << "the kill left the log";
        ASSERT_TRUE(fs::exists(f->index)) << "the kill left the log's index";
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::int32_t trackId = 0;
};

TEST_P(StoreDamage, TheOpeningKeepsAsideAndSaysWhatItFound) {
    const DamageRow& row = GetParam();
    Files f = files();
    ASSERT_NO_FATAL_FAILURE(history(&f));
    if (!row.withItsLog) open().reset();
    ASSERT_EQ(fs::exists(f.log), row.withItsLog);
    ASSERT_NO_FATAL_FAILURE(row.damage(f));
    std::unique_ptr<kvtest::ScopedMount> readOnly;
    if (row.readOnlyFolder) {
        readOnly = std::make_unique<kvtest::ScopedMount>(kvtest::ScopedMount::readOnly(folder()));
        ASSERT_TRUE(readOnly->mounted()) << readOnly->error();
    }

    ::testing::internal::CaptureStderr();
    std::string error;
    auto player = StandInPlayer::open(folder(), &error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(player) << error << "\n" << said;
    if (row.said) {
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        const auto& notes = player->openingNotes();
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
            return note.find(row.said) != std::string::npos;
        })) << "the opening's notes for the program";
    } else {
        for (const char* word : {"damaged", "lost changes", "not the store's own"})
            EXPECT_EQ(said.find(word), std::string::npos) << said;
    }
    if (row.keptAs) {
        // A log kept aside ends as a log does; a store kept aside takes its
        // log along.
        const std::string ending =
            std::string(row.keptAs).find("log") != std::string::npos ? ".sqlite-wal" : ".sqlite";
        const std::vector<std::string> kept = keptAside(row.keptAs, ending);
        ASSERT_EQ(kept.size(), 1u) << said;
        EXPECT_NE(said.find(kept[0]), std::string::npos) << "the log names where it is: " << said;
    } else {
        EXPECT_EQ(keptAside("(", "").size(), 0u) << said;
    }
    const std::optional<StoredTrack> track = player->track(trackId);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->artist.value_or(""), row.artist);
    // The comment is read whole, never cut by zeros.
    EXPECT_EQ(track->comment.value_or(""), kLongComment);

    switch (row.then) {
        case Then::kNothing:
            break;
        case Then::kWritesAndOpensAgain: {
            const std::string longer = kLongComment + " and more";
            ASSERT_EQ(write(player, "after the repair", &longer), kS_OK);
            break;
        }
        case Then::kRefusesWrites:
            EXPECT_EQ(write(player, "never written"), kITUNES_E_LIBRARYNOTWRITABLE);
            EXPECT_EQ(player->track(trackId)->artist.value_or(""), row.artist);
            break;
    }
    player.reset();
    if (readOnly) {
        ASSERT_TRUE(readOnly->release()) << readOnly->error();
    }

    // The next opening finds the store sound and says nothing more of it.
    ::testing::internal::CaptureStderr();
    player = StandInPlayer::open(folder(), &error);
    const std::string saidAgain = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(player) << error << "\n" << saidAgain;
    for (const char* word : {"damaged", "lost changes", "not the store's own"})
        EXPECT_EQ(saidAgain.find(word), std::string::npos) << saidAgain;
    if (row.then == Then::kWritesAndOpensAgain) {
        EXPECT_EQ(player->track(trackId)->artist.value_or(""), "after the repair");
        EXPECT_EQ(player->track(trackId)->comment.value_or(""), kLongComment + " and more");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreDamage,
    ::testing::Values(
        // The log: SQLite takes only its sound part; the opening says so and
        // keeps the log as it was found.
        DamageRow{"log_cut_in_half", true, logCutInHalf, false, "lost changes", "(damaged log ",
                  "second", Then::kNothing},
        DamageRow{"log_page_overwritten", true, logPageOverwritten, false, "lost changes",
                  "(damaged log ", "second", Then::kNothing},
        DamageRow{"log_byte_changed", true, logByteChanged, false, "lost changes", "(damaged log ",
                  "second", Then::kNothing},
        DamageRow{"log_removed", true, logRemoved, false, "write-ahead log is gone", nullptr,
                  "second", Then::kNothing},
        // A store put back from a copy beside the log of a later run: the log
        // is kept aside, not replayed into the older file; the later run's
        // library file then gives the store what it lacks.
        DamageRow{"later_log_beside_restored_store", true, storePutBackFromTheCopy, false,
                  "not the store's own", "(log not its own ", "second", Then::kNothing},
        // The store's own file: kept aside, the library built again from the
        // library file.
        DamageRow{"store_cut_in_a_page", false, storeCutInAPage, false, "is damaged", "(damaged ",
                  "second", Then::kNothing},
        DamageRow{"store_cut_by_its_last_page", false, storeCutByItsLastPage, false, "is damaged",
                  "(damaged ", "second", Then::kNothing},
        DamageRow{"long_comment_zeroed", false, longCommentZeroed, false, "is damaged", "(damaged ",
                  "second", Then::kNothing},
        DamageRow{"header_damaged_and_cut", false, headerDamagedAndCut, false, "is damaged",
                  "(damaged ", "second", Then::kNothing},
        // Rebuilt by SQLite's own tools without room for page sums: sound,
        // and stays so through writes.
        DamageRow{"rebuilt_by_dump", false, rebuiltByDump, false, nullptr, nullptr, "second",
                  Then::kWritesAndOpensAgain},
        DamageRow{"rebuilt_by_clone", false, rebuiltByClone, false, nullptr, nullptr, "second",
                  Then::kWritesAndOpensAgain},
        // Closed cleanly, its folder read-only: shown read only.
        DamageRow{"read_only_folder", false, nothing, true, nullptr, nullptr, "second",
                  Then::kRefusesWrites}),
    [](const ::testing::TestParamInfo<DamageRow>& info) { return std::string(info.param.name); });

// A library file large enough that the new store's fill writes pages before
// its commit: every page carries its sum, and the next openings find the
// store sound.
TEST(LargeLibraryFile, IsTakenInWithEveryPageSound) {
    kvtest::TempHome home;
    const std::string folder = home.file("lib");
    fs::create_directories(folder);
    {
        LibraryModel library;
        ASSERT_TRUE(library.load(folder, nullptr));
        for (int i = 0; i < 20000; ++i) {
            StoredTrack track;
            track.location = home.file("music/" + std::to_string(i) + ".flac");
            track.name = "track " + std::to_string(i) + " of a library taken in at once";
            track.artist = "artist " + std::to_string(i % 97);
            track.persistentId = 0x1000000000000000ull + static_cast<std::uint64_t>(i);
            library.addTrack(track);
        }
        ASSERT_TRUE(kvtest::writeFile(library.xmlPath(), library.render()));
    }
    for (int opening = 0; opening < 2; ++opening) {
        StoreOpenReport report;
        std::string error;
        const auto store = LibraryStore::open(folder, &report, &error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(report.created, opening == 0);
        EXPECT_EQ(report.damage, "") << "opening " << opening;
        EXPECT_EQ(store->trackCount(), 20000);
    }
}

}  // namespace
}  // namespace kv::player
