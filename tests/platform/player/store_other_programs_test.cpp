// The player's store among other programs, as one table: SQLite's own shell
// looks at it or vacuums it after a kill (or vacuums it into an earlier
// player's layout of pages), another SQLite program (Python's sqlite3
// module) edits it, checkpoints it, vacuums it or makes and drops a table of
// its own without counting the store's mark, a hand deletes the store beside
// its log or its log after a checkpoint, a kill stops an opening while it
// sets a log aside, and a read-only opening reads while another opening
// writes.
//
// Every row starts from the same history: the program's clean-up (a child
// player) gives the FLAC an artist, makes its folder and playlist and saves
// the library file; another opening makes a folder and playlist of its own
// and is killed right after its answer, before any save (its changes only
// in the store's write-ahead log). The row's programs act on the folder,
// and the next opening is the player program kv_player, run as a user runs
// it: the store then holds every value it held (the other program's edit
// included), the opening says nothing of damage or lost changes that are
// not, and names every file it kept aside. The opening after it says
// nothing more.
//
// More rows about the folder's files fit the same table: a row is a step
// after the history, what the opening says, and what the store holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/player/durable_file.h"
#include "platform/player/store/library_store.h"
#include "tests/platform/player/player_program_run.h"
#include "tests/platform/player/shared_library.h"
#include "tests/support/scoped_mount.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// The history's values: the clean-up's (saved in the library file) and the
// other opening's (only in the store's log when the history ends).
constexpr const char* kSavedArtist = "the clean-up's artist";
constexpr const char* kFolder = "Kivoro: Cleaned";
constexpr const char* kPlaylist = "Cleaned 2026-12-14";
constexpr const char* kOtherFolder = "Made by another opening";
constexpr const char* kOtherPlaylist = "Another opening's playlist";
// What the rows' other programs write.
constexpr const char* kEditedComment = "edited by another program";
constexpr const char* kReadOnlyArtists[] = {"written while read 1", "written while read 2",
                                            "written while read 3"};

// A program of the system's (Debian's sqlite3 and python3), never a shim of
// the user's own.
std::string systemProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
    return name;
}

// Another SQLite program: Python's sqlite3 module runs the statements on
// the store, one transaction each, and then closes it (its close takes the
// log into the store's file) or is killed before (the log stays).
constexpr const char* kPythonProgram = R"(import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for statement in sys.argv[3:]:
    db.execute(statement).fetchall()
if sys.argv[2] == "killed":
    os._exit(0)
db.close()
)";

class StoreAmongOtherPrograms;

// What the store holds after the next opening.
struct Held {
    const char* flacArtist;
    const char* flacComment;
    bool otherOpeningsPlaylist;  // the other opening's folder and playlist
};
constexpr Held kEveryValue{kSavedArtist, "", true};

struct OtherProgramsRow {
    const char* name;
    // What happens after the history (a step may assert on its way).
    void (*happens)(StoreAmongOtherPrograms& f);
    // Part of what the next opening says, and part of the name of the one
    // file it keeps aside (and names); null: nothing of damage or of lost
    // changes is said, nothing kept aside.
    const char* said;
    const char* keptAs;
    Held held;
};
void PrintTo(const OtherProgramsRow& row, std::ostream* os) {
    *os << row.name;
}

class StoreAmongOtherPrograms : public SharedLibrary,
                                public ::testing::WithParamInterface<OtherProgramsRow> {
public:
    StoreAmongOtherPrograms() {
        setenv("KV_DESKTOP_FILE", home.file("desktop").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", home.file("run").c_str(), 1);
        fs::create_directories(home.file("run"));
    }
    ~StoreAmongOtherPrograms() override {
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KV_NAMESPACE_DIR");
    }
    // For the rows' steps.
    using SharedLibrary::folder;
    using SharedLibrary::home;
    using SharedLibrary::idOf;
    using SharedLibrary::open;

    std::string store() const { return folder() + "/" + kLibraryStoreName; }
    std::string log() const { return store() + "-wal"; }
    std::string index() const { return store() + "-shm"; }
    // The store as the library held it before the history (closed cleanly).
    std::string copyBeforeHistory() const { return home.file("before history.sqlite"); }

    void history() {
        ASSERT_FALSE(fs::exists(log())) << "the first opening closed cleanly";
        fs::copy_file(store(), copyBeforeHistory());
        ASSERT_EQ(child({"--artist", kSavedArtist, "--folder", kFolder, "--playlist", kPlaylist,
                         "--save", "yes"}),
                  0);
        ASSERT_EQ(child({"--folder", kOtherFolder, "--playlist", kOtherPlaylist},
                        "after:IITUserPlaylist::AddFiles:1"),
                  -1);
        ASSERT_TRUE(fs::exists(log())) << "the kill left the log";
        ASSERT_TRUE(fs::exists(index())) << "the kill left the log's index";
    }

    // A child player over the folder's track 1 with `options`, killed at
    // `killPoint` (when given); its exit code.
    int child(const std::vector<std::string>& options, const char* killPoint = nullptr) {
        if (killPoint) setenv("KV_PLAYER_KILL_POINTS", killPoint, 1);
        std::vector<std::string> args{KV_PLAYER_WRITE_CHILD, folder(), "--track", "1"};
        args.insert(args.end(), options.begin(), options.end());
        kvtest::ChildProcess process(args);
        unsetenv("KV_PLAYER_KILL_POINTS");
        return process.started() ? process.wait() : -2;
    }
    // SQLite's own shell run on the store with `commands`; its exit code.
    int sqliteShell(const std::vector<std::string>& commands) {
        std::vector<std::string> args{systemProgram("sqlite3"), store()};
        args.insert(args.end(), commands.begin(), commands.end());
        kvtest::ChildProcess shell(args);
        return shell.started() ? shell.wait() : -2;
    }
    // Python's sqlite3 module runs `statements` and then closes the store
    // or is killed (`how`: "closes", "killed"); its exit code.
    int python(const char* how, const std::vector<std::string>& statements) {
        std::vector<std::string> args{systemProgram("python3"), "-c", kPythonProgram, store(), how};
        args.insert(args.end(), statements.begin(), statements.end());
        kvtest::ChildProcess process(args);
        return process.started() ? process.wait() : -2;
    }
    std::string editComment() const {
        return "UPDATE tracks SET comment = '" + std::string(kEditedComment) +
               "' WHERE track_id = " + std::to_string(idOf(kFlac));
    }

    // The next opening: the player program, which also writes (its play
    // state).
    kvtest::PlayerProgramRun runPlayer(const std::string& name) {
        return kvtest::runPlayerProgram(folder(), "play 1\nquit\n", home.file(name));
    }

    // The files of the folder kept aside (their names hold " (").
    std::vector<std::string> keptAside() const {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(" (") != std::string::npos)
                kept.push_back(entry.path().string());
        return kept;
    }

    // What the store holds, read without an opening of the test's own.
    void expectHeld(const Held& held) {
        std::string error;
        std::unique_ptr<LibraryStore> attached = LibraryStore::attach(folder(), &error);
        ASSERT_TRUE(attached) << error;
        const std::optional<StoredTrack> flac = attached->track(idOf(kFlac));
        ASSERT_TRUE(flac);
        EXPECT_EQ(flac->artist.value_or(""), held.flacArtist);
        EXPECT_EQ(flac->comment.value_or(""), held.flacComment);
        std::vector<std::string> names;
        attached->forEachPlaylist(false, [&](StoredPlaylist& playlist) {
            if (!playlist.master) names.push_back(playlist.name);
            return true;
        });
        std::vector<std::string> expected{kFolder, kPlaylist};
        if (held.otherOpeningsPlaylist)
            expected.insert(expected.end(), {kOtherFolder, kOtherPlaylist});
        EXPECT_EQ(names, expected);
    }
};

// Nothing of damage or lost changes is said but what the row says; nothing
// of a file kept aside where the row keeps none.
const char* const kDamageWords[] = {"damaged", "lost changes", "is gone"};
const char* const kAsideWords[] = {"not the store's own", "kept as", "kept aside"};
void expectNothingMoreSaid(const std::string& output, const char* said, const char* keptAs) {
    for (const char* word : kDamageWords) {
        if (said == nullptr || std::string(said).find(word) == std::string::npos) {
            EXPECT_EQ(output.find(word), std::string::npos) << output;
        }
    }
    if (keptAs != nullptr) return;
    for (const char* word : kAsideWords) {
        EXPECT_EQ(output.find(word), std::string::npos) << output;
    }
}

TEST_P(StoreAmongOtherPrograms, TheNextOpeningShowsEveryValueAndSaysOnlyWhatIsTrue) {
    const OtherProgramsRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(history());
    ASSERT_NO_FATAL_FAILURE(row.happens(*this));

    const kvtest::PlayerProgramRun first = runPlayer("player1.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    if (row.said) {
        EXPECT_NE(first.output.find(row.said), std::string::npos) << first.output;
    }
    expectNothingMoreSaid(first.output, row.said, row.keptAs);
    const std::vector<std::string> kept = keptAside();
    if (row.keptAs) {
        ASSERT_EQ(kept.size(), 1u) << first.output;
        EXPECT_NE(kept[0].find(row.keptAs), std::string::npos) << kept[0];
        EXPECT_NE(first.output.find(kept[0]), std::string::npos)
            << "the opening names where it is: " << first.output;
    } else {
        EXPECT_EQ(kept, std::vector<std::string>{}) << first.output;
    }
    expectHeld(row.held);

    const kvtest::PlayerProgramRun second = runPlayer("player2.txt");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    expectNothingMoreSaid(second.output, nullptr, nullptr);
    expectHeld(row.held);
}

// ---- what happens after the history

// The shell's close takes the log into the store's file, as SQLite always
// does, with pages only SQLite wrote.
void shellLooksAfterAKill(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.sqliteShell({"SELECT count(*) FROM tracks;"}), 0);
    ASSERT_FALSE(fs::exists(f.log())) << "the shell's close took the log in";
}
void shellVacuumsAfterAKill(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.sqliteShell({"VACUUM;"}), 0);
}
void pythonEditsAComment(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("closes", {f.editComment()}), 0);
}
// Another program's commits, checkpoint and vacuum count no mark of the
// store's: its log stays beside the store, as the program's kill left it.
void pythonEditsAndIsKilled(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("killed", {f.editComment()}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
void pythonCheckpointsAndIsKilled(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("killed", {f.editComment(), "PRAGMA wal_checkpoint(PASSIVE)"}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
// The store as an earlier player made it: 8 bytes reserved at the end of
// every page (the shell vacuums it into that layout), where that player
// kept a sum of each page (bytes of its own here, which nothing reads).
void storeOfAnEarlierPlayer(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.sqliteShell({".filectrl reserve_bytes 8", "VACUUM;"}), 0);
    ASSERT_FALSE(fs::exists(f.log()));
    std::string bytes = kvtest::readFile(f.store());
    ASSERT_GE(bytes.size(), 100u);
    ASSERT_EQ(bytes[20], 8) << "8 reserved bytes a page";
    const size_t page = (size_t(static_cast<unsigned char>(bytes[16])) << 8) |
                        static_cast<unsigned char>(bytes[17]);
    ASSERT_EQ(bytes.size() % page, 0u);
    for (size_t end = page; end <= bytes.size(); end += page)
        for (size_t i = end - 8; i < end; ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
    ASSERT_TRUE(kvtest::writeFile(f.store(), bytes));
}
// A table of the other program's own, made and dropped: its page is free
// and cleared, which the opening's check reads.
void pythonMakesAndDropsATable(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("closes", {"CREATE TABLE of_another_program (x)",
                                  "INSERT INTO of_another_program VALUES (1)",
                                  "DROP TABLE of_another_program"}),
              0);
}
void pythonVacuumsAndIsKilled(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("killed", {"VACUUM"}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
// Every change of the log is in the store's file; then the log is deleted
// by hand, its index left: nothing is lost.
void logRemovedAfterACheckpoint(StoreAmongOtherPrograms& f) {
    ASSERT_EQ(f.python("killed", {"PRAGMA wal_checkpoint(PASSIVE)"}), 0);
    fs::remove(f.log());
}
// The store deleted by hand, its log (holding the other opening's playlist)
// and index left: the log is kept aside and named.
void storeDeletedBesideItsLog(StoreAmongOtherPrograms& f) {
    fs::remove(f.store());
}
// The store put back from its copy before the history, beside the other
// opening's log (not its own); an opening that sets the log aside is killed
// between its two steps.
void killedWhileSettingALogAside(StoreAmongOtherPrograms& f) {
    fs::copy_file(f.copyBeforeHistory(), f.store(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(f.child({"--name", "never written"}, "after:LibraryStore::logAsideBegun:1"), -1);
}
// The same log kept aside, its index left beside the store, as an opening
// of an earlier player killed between the two steps left them.
void indexLeftBesideAStoreWhoseLogWasKeptAside(StoreAmongOtherPrograms& f) {
    fs::copy_file(f.copyBeforeHistory(), f.store(), fs::copy_options::overwrite_existing);
    fs::rename(f.log(), asideName(f.log(), "log not its own"));
}
// An opening of the folder through a read-only view of it (its store closed
// cleanly, so it reads the store's file alone) reads the FLAC's artist after
// each write of another opening (a child player).
void readOnlyOpeningWhileAnotherWrites(StoreAmongOtherPrograms& f) {
    f.open().reset();  // the log taken in: the store closed cleanly
    ASSERT_FALSE(fs::exists(f.log()));
    kvtest::ScopedMount view = kvtest::ScopedMount::readOnlyView(f.folder(), f.home.file("view"));
    ASSERT_TRUE(view.mounted()) << view.error();
    std::string error;
    std::shared_ptr<StandInPlayer> reader = StandInPlayer::open(f.home.file("view"), &error);
    ASSERT_TRUE(reader) << error;
    int stale = 0;
    std::string seen;
    for (const char* artist : kReadOnlyArtists) {
        ASSERT_EQ(f.child({"--artist", artist}), 0);
        // The reader holds the store as every SQLite reader does: the
        // writer's close does not take its log into the file under it.
        EXPECT_TRUE(fs::exists(f.log()));
        const std::optional<StoredTrack> flac = reader->track(f.idOf(kFlac));
        ASSERT_TRUE(flac);
        seen += " " + flac->artist.value_or("(none)") + ";";
        if (flac->artist != artist) ++stale;
    }
    EXPECT_EQ(stale, 0) << "of " << std::size(kReadOnlyArtists) << ":" << seen;
    reader.reset();
    ASSERT_TRUE(view.release()) << view.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreAmongOtherPrograms,
    ::testing::Values(
        OtherProgramsRow{"shell_looks_after_a_kill", shellLooksAfterAKill, nullptr, nullptr,
                         kEveryValue},
        OtherProgramsRow{"shell_vacuums_after_a_kill", shellVacuumsAfterAKill, nullptr, nullptr,
                         kEveryValue},
        OtherProgramsRow{"python_edits_a_comment", pythonEditsAComment, nullptr, nullptr,
                         Held{kSavedArtist, kEditedComment, true}},
        OtherProgramsRow{"python_edits_and_is_killed", pythonEditsAndIsKilled, nullptr, nullptr,
                         Held{kSavedArtist, kEditedComment, true}},
        OtherProgramsRow{"python_checkpoints_and_is_killed", pythonCheckpointsAndIsKilled, nullptr,
                         nullptr, Held{kSavedArtist, kEditedComment, true}},
        OtherProgramsRow{"store_of_an_earlier_player", storeOfAnEarlierPlayer, nullptr, nullptr,
                         kEveryValue},
        OtherProgramsRow{"python_makes_and_drops_a_table", pythonMakesAndDropsATable, nullptr,
                         nullptr, kEveryValue},
        OtherProgramsRow{"python_vacuums_and_is_killed", pythonVacuumsAndIsKilled, nullptr, nullptr,
                         kEveryValue},
        OtherProgramsRow{"log_removed_after_a_checkpoint", logRemovedAfterACheckpoint, nullptr,
                         nullptr, kEveryValue},
        OtherProgramsRow{"store_deleted_beside_its_log", storeDeletedBesideItsLog, "(orphaned ",
                         "(orphaned ", Held{kSavedArtist, "", false}},
        OtherProgramsRow{"killed_while_setting_a_log_aside", killedWhileSettingALogAside,
                         "not the store's own", "(log not its own ", Held{kSavedArtist, "", false}},
        OtherProgramsRow{"index_left_beside_a_store_whose_log_was_kept_aside",
                         indexLeftBesideAStoreWhoseLogWasKeptAside, "ended before it could say so",
                         "(log not its own ", Held{kSavedArtist, "", false}},
        OtherProgramsRow{"read_only_opening_while_another_writes",
                         readOnlyOpeningWhileAnotherWrites, nullptr, nullptr,
                         Held{kReadOnlyArtists[2], "", true}}),
    [](const ::testing::TestParamInfo<OtherProgramsRow>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kv::player
