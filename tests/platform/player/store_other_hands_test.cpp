// The player's store in other hands, as one table through the player
// program kv_player. A row starts from one of two histories (History
// below): a clean-up saved and another opening killed before it saved, or
// a library taken in from an earlier player's library file. Its step then
// hands the folder to others: SQLite's shell or Python's sqlite3 module
// reads, edits, checkpoints or vacuums the store (or another opening
// writes while kv_player's opening checks it); a hand deletes the store
// or its log, or a kill stops an opening setting a log aside; a read-only
// opening reads while another writes; the store is rebuilt and an older
// library file put back (or, after both were damaged, the user's backup),
// or the library file is edited by hand, emptied in a newer copy, left by a
// killed export, cut, or replaced by another library's (also on an exFAT
// drive, which has no hard links), saved again while kv_player's opening
// takes it in, or left by an export of two openings killed between their
// steps. Then kv_player opens the folder as a user runs it: it says what the
// row says and nothing else of damage, lost changes, files kept aside or the
// library file; it keeps aside the row's one file (named, its bytes as found)
// or none; the store and the library file hold the row's values. The opening
// after it says nothing more and keeps nothing more aside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/player/durable_file.h"
#include "platform/player/library_file.h"
#include "platform/player/stand_in_player.h"
#include "platform/player/store/library_store.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/loop_drive.h"
#include "tests/platform/player/player_program_run.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// The history a row starts from.
enum class History {
    // A library of two tracks (a FLAC, whose values only the library holds,
    // and an MP3) made by an opening and closed; the program's clean-up (a
    // child player) gives the FLAC an artist, makes its folder and playlist
    // and saves the library file; another opening makes a folder and
    // playlist of its own and is killed right after its answer, before any
    // save (its changes only in the store's write-ahead log).
    kCleanUpThenAKilledOpening,
    // The FLAC alone, taken in from an earlier player's library file with a
    // comment, genre, track number, year, a playlist, and a rating and play
    // count (keys only the library file changes); the store built from it
    // and closed.
    kEarlierPlayersLibraryFile,
};

// The clean-up history's values: the clean-up's (saved in the library file)
// and the other opening's (only in the store's log when the history ends).
constexpr const char* kSavedArtist = "the clean-up's artist";
constexpr const char* kFolder = "Kivoro: Cleaned";
constexpr const char* kPlaylist = "Cleaned 2026-12-14";
constexpr const char* kOtherFolder = "Made by another opening";
constexpr const char* kOtherPlaylist = "Another opening's playlist";
// What the rows' other programs write.
constexpr const char* kEditedComment = "edited by another program";
constexpr const char* kReadOnlyArtists[] = {"written while read 1", "written while read 2",
                                            "written while read 3"};

// The values the rows look at: the FLAC's tag values (its rating, play
// count and date added keys of the player's own), the names of the
// library's playlists and folders, and of those that are smart (their rules
// keys of the player's own).
struct Values {
    std::string name, artist, comment, genre;
    std::int32_t trackNumber = 0, year = 0;
    std::int64_t rating = 0;
    std::vector<std::string> playlists;
    std::string composer;
    std::int64_t playCount = 0;
    std::string dateAdded;
    std::vector<std::string> smartPlaylists;
};
bool operator==(const Values& a, const Values& b) {
    return a.name == b.name && a.artist == b.artist && a.comment == b.comment &&
           a.genre == b.genre && a.trackNumber == b.trackNumber && a.year == b.year &&
           a.rating == b.rating && a.playlists == b.playlists && a.composer == b.composer &&
           a.playCount == b.playCount && a.dateAdded == b.dateAdded &&
           a.smartPlaylists == b.smartPlaylists;
}
// A long text as its start and its end.
std::string shown(const std::string& text) {
    return text.size() <= 80 ? text : text.substr(0, 20) + "..." + text.substr(text.size() - 40);
}
void PrintTo(const Values& v, std::ostream* os) {
    *os << "{name \"" << shown(v.name) << "\", artist \"" << v.artist << "\", comment \""
        << shown(v.comment) << "\", genre \"" << v.genre << "\", track " << v.trackNumber
        << ", year " << v.year << ", rating " << v.rating << ", composer \"" << v.composer
        << "\", play count " << v.playCount << ", date added \"" << v.dateAdded << "\", playlists";
    for (const std::string& playlist : v.playlists) *os << " \"" << playlist << "\"";
    *os << ", smart";
    for (const std::string& playlist : v.smartPlaylists) *os << " \"" << playlist << "\"";
    *os << "}";
}
Values valuesOf(const StoredTrack& track, const std::vector<StoredPlaylist>& playlists) {
    const Plist* rating = track.other.find("Rating");
    const Plist* playCount = track.other.find("Play Count");
    const Plist* dateAdded = track.other.find("Date Added");
    std::vector<std::string> names, smart;
    for (const StoredPlaylist& each : playlists) {
        if (!each.master) names.push_back(each.name);
        if (each.other.find("Smart Criteria")) smart.push_back(each.name);
    }
    return Values{track.name.value_or(""),
                  track.artist.value_or(""),
                  track.comment.value_or(""),
                  track.genre.value_or(""),
                  track.trackNumber,
                  track.year,
                  rating ? rating->asInteger() : 0,
                  names,
                  track.composer.value_or(""),
                  playCount ? playCount->asInteger() : 0,
                  dateAdded ? dateAdded->text : "",
                  smart};
}
Values with(Values v, const std::function<void(Values&)>& change) {
    change(v);
    return v;
}

// Every value of the clean-up history, the other opening's included.
const Values kEveryValue{
    "old name", kSavedArtist, "", "", 0, 0, 0, {kFolder, kPlaylist, kOtherFolder, kOtherPlaylist}};
const Values kCommentEdited = with(kEveryValue, [](Values& v) { v.comment = kEditedComment; });
// A value longer than a page of the store: its write takes a page.
const std::string kLongValue = std::string(6000, 'l') + " written while another opening checked";
const Values kWithoutTheOtherOpenings = with(kEveryValue, [](Values& v) {
    v.playlists = {kFolder, kPlaylist};
});
// As the store held them before the history (its copy).
const Values kBeforeHistory{"old name", "old artist", "", "", 0, 0, 0, {}};
// As the earlier player's library file gives them (its one playlist a
// smart one).
const Values kFirst{
    "song",           "", "first comment",        "Jazz",        3, 1999, 60, {"Favourites"},
    "Duke Ellington", 7,  "2020-05-01T10:00:00Z", {"Favourites"}};
// Its rules, as the player keeps them.
constexpr const char* kSmartInfo = "AQEAAwAAAAIAAAAZAAAAAAAAAAcAAAAB";
constexpr const char* kSmartCriteria = "U0xzdAABAAEAAAACAAAAAQAAAAAAAAAA";
// After the hand edits of the earlier player's library file.
const Values kHandEdited = with(kFirst, [](Values& v) {
    v.name = "hand title";
    v.comment = "hand comment";
    v.rating = 100;
    v.playlists = v.smartPlaylists = {"Hand favourites"};
});
// After a program that keeps only the keys it knows wrote it again.
const Values kOnlyKnownKeys = with(kFirst, [](Values& v) {
    v.composer = v.dateAdded = "";
    v.rating = v.playCount = 0;
    v.smartPlaylists = {};
});
// What another copy of the library and this one did after they parted.
constexpr const char* kOtherCopysFolder = "Made in the other copy";
constexpr const char* kOtherCopysPlaylist = "The other copy's playlist";
constexpr const char* kRenamedHere = "renamed in this copy";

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

// A program that knows some of the library file's keys, as such scripts
// are written with Python's plistlib: it reads the file, keeps the keys it
// knows (the store's mark among them or not) and writes the file again.
constexpr const char* kKnownKeysProgram = R"(import os, plistlib, sys
path, mark = sys.argv[1], sys.argv[2] == "with the mark"
top = {"Major Version", "Minor Version", "Application Version", "Music Folder",
       "Library Persistent ID", "Tracks", "Playlists"}
if mark:
    top.add("Stand-In Store Mark")
track = {"Track ID", "Persistent ID", "Track Type", "Location", "Name", "Artist", "Album",
         "Genre", "Comments", "Year", "Track Number"}
playlist = {"Name", "Master", "Playlist ID", "Playlist Persistent ID", "Visible", "All Items",
            "Playlist Items"}
with open(path, "rb") as f:
    library = plistlib.load(f)
library = {k: v for k, v in library.items() if k in top}
library["Tracks"] = {i: {k: v for k, v in t.items() if k in track}
                     for i, t in library["Tracks"].items()}
library["Playlists"] = [{k: v for k, v in p.items() if k in playlist}
                        for p in library["Playlists"]]
with open(path + ".new", "wb") as f:
    plistlib.dump(library, f, sort_keys=False)
os.replace(path + ".new", path)
)";

class StoreInOtherHands;

// Which of the folder's files a file kept aside was.
enum class Was { kLibraryFile, kLog };

// Files kept aside (their names hold " (").
struct KeptAside {
    // Part of the name of the one file kv_player's opening keeps aside and
    // names, and what that file was; null: the opening keeps none.
    const char* byTheOpening = nullptr;
    Was was = Was::kLibraryFile;
    // Part of the names of the files the row's own step kept aside before
    // kv_player's opening (a rebuild's damaged store, a log an earlier
    // opening set aside); null: none.
    const char* byTheStep = nullptr;
    // The values of the store as it was before kv_player's opening took a
    // library file in, which the opening kept aside as a library file
    // (named); none: it keeps no such file.
    std::optional<Values> theStoreBefore{};
};
const KeptAside kNothingAside{};
KeptAside keptAs(const char* byTheOpening, Was was, const char* byTheStep = nullptr) {
    return KeptAside{byTheOpening, was, byTheStep};
}
KeptAside keptTheStoreBefore(const Values& before, KeptAside kept = kNothingAside) {
    kept.theStoreBefore = before;
    return kept;
}

// Where the library folder is.
enum class Drive {
    kHome,  // in the test's home
    // On an exFAT drive of its own, as on a USB stick: no hard links.
    kWithoutHardLinks,
};

struct Row {
    const char* name;
    History history;
    // What happens after the history (a step may assert on its way).
    void (*happens)(StoreInOtherHands&);
    // Part of what kv_player's opening says; null: nothing of damage, lost
    // changes, files kept aside or the library file.
    const char* said;
    KeptAside kept;
    // The FLAC and the playlists then, in the store and in the library file.
    Values held;
    // More parts of what kv_player's opening says.
    std::vector<const char*> alsoSaid{};
    Drive drive = Drive::kHome;
};
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class StoreInOtherHands : public ::testing::TestWithParam<Row> {
public:
    StoreInOtherHands() {
        setenv("KV_DESKTOP_FILE", home.file("desktop").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", home.file("run").c_str(), 1);
        fs::create_directories(home.file("run"));
        fs::create_directories(home.file("music"));
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav(), {"-c:a", "flac"}, flac()));
    }
    ~StoreInOtherHands() override {
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KV_NAMESPACE_DIR");
    }

    std::string folder() const { return home.file("lib"); }
    std::string flac() const { return home.file("music/song.flac"); }
    std::string store() const { return folder() + "/" + kLibraryStoreName; }
    std::string log() const { return store() + "-wal"; }
    std::string index() const { return store() + "-shm"; }
    std::string xml() const { return folder() + "/" + kLibraryFileName; }
    std::string path(Was was) const { return was == Was::kLog ? log() : xml(); }
    // The store as the clean-up history found it (closed cleanly).
    std::string copyBeforeHistory() const { return home.file("before history.sqlite"); }
    std::int32_t flacId() const { return ids.at(0); }

    void putFolderOn(Drive where) {
        if (where == Drive::kHome) return;
        drive = std::make_unique<kvtest::LoopDrive>(home.file("exfat.img"), folder(), 64 << 20,
                                                    kvtest::LoopDrive::Kind::kExfat);
        ASSERT_TRUE(drive->mounted()) << drive->error();
    }

    void start(History history) {
        if (history == History::kCleanUpThenAKilledOpening) {
            ASSERT_NO_FATAL_FAILURE(cleanUpThenAKilledOpening());
        } else {
            ASSERT_NO_FATAL_FAILURE(earlierPlayersLibraryFile());
        }
    }

    std::shared_ptr<StandInPlayer> open() {
        std::string error;
        auto player = StandInPlayer::open(folder(), &error);
        EXPECT_TRUE(player) << error;
        return player;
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
    // The same over the library folder `where`.
    int childIn(const std::string& where, const std::vector<std::string>& options) {
        std::vector<std::string> args{KV_PLAYER_WRITE_CHILD, where, "--track", "1"};
        args.insert(args.end(), options.begin(), options.end());
        kvtest::ChildProcess process(args);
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
    // A program that keeps only the library file's keys it knows writes the
    // file again (`mark`: "with the mark" keeps the store's); its exit code.
    int rewriteKeepingKnownKeys(const char* mark) {
        kvtest::ChildProcess process(
            {systemProgram("python3"), "-c", kKnownKeysProgram, xml(), mark});
        return process.started() ? process.wait() : -2;
    }
    std::string editComment() const {
        return "UPDATE tracks SET comment = '" + std::string(kEditedComment) +
               "' WHERE track_id = " + std::to_string(flacId());
    }

    // One opening of the test's own makes `count` sets of changes of the
    // track (`set` puts the values of set n, the read of its name ends it)
    // and closes: the library file is written.
    void edit(int count, const std::function<void(IITTrack*, int)>& set) {
        auto player = open();
        ASSERT_TRUE(player);
        installComServer(player);
        ComPtr<IITTrack> track = kvtest::libraryTrackAt(1);
        installComServer(nullptr);
        ASSERT_TRUE(track);
        for (int n = 1; n <= count; ++n) {
            set(track.get(), n);
            ComText read;
            ASSERT_EQ(track->get_Name(&read), kS_OK);
        }
    }
    void comment(const std::string& text) {
        edit(1, [&](IITTrack* track, int) { track->put_Comment(ComText::fromUtf8(text)); });
    }
    // The library file's text with `from` (which it holds) made `to`.
    void editLibraryFile(const std::string& from, const std::string& to) {
        std::string text = kvtest::readFile(xml());
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        ASSERT_TRUE(kvtest::writeFile(xml(), text));
    }
    void removeStoreFiles() {
        for (const std::string& file : {store(), log(), index()}) fs::remove(file);
    }

    // An opening of the player program, which also writes (its play state);
    // what it said is kept in `name` in the test's home.
    kvtest::PlayerProgramRun runPlayer(const std::string& name) {
        kvtest::PlayerProgramStop stop = std::exchange(stopTheNextRun, {});
        if (!nextRunRules.empty()) {
            // The hook's rules run the command and go on: the program never stops.
            stop.rules = std::exchange(nextRunRules, {});
            setenv("KV_PLAYER_HOOK", nextRunHook.c_str(), 1);
        }
        kvtest::PlayerProgramRun run = kvtest::runPlayerProgram(
            folder(), "play 1\nquit\n", home.file(name), stop.rules.empty() ? nullptr : &stop);
        unsetenv("KV_PLAYER_HOOK");
        return run;
    }
    // The next kv_player run runs `command` at the moments of `rules`
    // (kill_points.h).
    void hookOnNextRun(const std::string& rules, const std::string& command) {
        nextRunRules = rules;
        nextRunHook = command;
    }
    // Where the next kv_player run stops, and what happens meanwhile (a
    // row's step sets it for the opening it looks at).
    kvtest::PlayerProgramStop stopTheNextRun;

    // The files of the folder kept aside (their names hold " (").
    std::set<std::string> keptAside() const {
        std::set<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(" (") != std::string::npos)
                kept.insert(entry.path().string());
        return kept;
    }
    // Every file of the folder and its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.is_regular_file())
                found[entry.path().string()] = kvtest::readFile(entry.path());
        return found;
    }

    // The FLAC (track 1) and the playlists as the store holds them, read
    // without an opening of the test's own (which would compare and write
    // again), and as the library file holds them.
    Values inTheStore() {
        std::string error;
        std::unique_ptr<LibraryStore> attached = LibraryStore::attach(folder(), &error);
        EXPECT_TRUE(attached) << error;
        if (!attached) return Values{};
        EXPECT_EQ(attached->trackCount(), static_cast<std::int32_t>(ids.size()));
        EXPECT_EQ(attached->trackAt(1).value_or(0), flacId());
        const std::optional<StoredTrack> track = attached->track(flacId(), TrackParts::kWhole);
        EXPECT_TRUE(track);
        std::vector<StoredPlaylist> playlists;
        attached->forEachPlaylist(true, [&](StoredPlaylist& playlist) {
            playlists.push_back(playlist);
            return true;
        });
        return track ? valuesOf(*track, playlists) : Values{};
    }
    // In the library file of `where` (the library's folder by default).
    Values inTheLibraryFile(const std::string& where = std::string()) {
        LibraryModel file;
        std::string error;
        EXPECT_TRUE(file.load(where.empty() ? folder() : where, &error)) << error;
        EXPECT_EQ(file.tracks().size(), ids.size());
        const StoredTrack* track = file.trackById(flacId());
        EXPECT_TRUE(track);
        return track ? valuesOf(*track, file.playlists()) : Values{};
    }
    void expectHeld(const Values& held) {
        EXPECT_EQ(inTheStore(), held) << "in the store";
        EXPECT_EQ(inTheLibraryFile(), held) << "in the library file";
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
    std::vector<std::int32_t> ids;  // of the history's tracks, the FLAC's first
    std::unique_ptr<kvtest::LoopDrive> drive;  // the folder's, when not the home's
    std::string nextRunRules, nextRunHook;

private:
    static std::string wav() { return gnsdktest::musicFile(3, "wav", 0, 0, 0, 2.0); }

    void cleanUpThenAKilledOpening() {
        const std::string mp3 = home.file("music/song.mp3");
        ASSERT_TRUE(gnsdktest::runFfmpeg(
            wav(),
            {"-metadata", "title=old name", "-metadata", "artist=old artist", "-c:a", "libmp3lame"},
            mp3));
        {
            auto player = open();
            ASSERT_TRUE(player);
            for (const std::string& location : {flac(), mp3}) {
                NewTrack added;
                added.location = location;
                added.name = "old name";
                added.artist = "old artist";
                ids.push_back(player->addTrack(added));
            }
        }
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

    void earlierPlayersLibraryFile() {
        fs::create_directories(folder());
        LibraryModel earlier;
        ASSERT_TRUE(earlier.load(folder(), nullptr));
        StoredTrack track;
        track.location = flac();
        track.name = kFirst.name;
        track.comment = kFirst.comment;
        track.genre = kFirst.genre;
        track.trackNumber = kFirst.trackNumber;
        track.year = kFirst.year;
        track.composer = kFirst.composer;
        track.other.set("Rating", Plist::makeInteger(kFirst.rating));
        track.other.set("Play Count", Plist::makeInteger(kFirst.playCount));
        track.other.set("Date Added", Plist::makeDate(kFirst.dateAdded));
        StoredPlaylist favourites;
        favourites.name = kFirst.playlists.at(0);
        favourites.other.set("Smart Info", Plist{Plist::Type::Data, kSmartInfo, {}, {}});
        favourites.other.set("Smart Criteria", Plist{Plist::Type::Data, kSmartCriteria, {}, {}});
        ids.push_back(earlier.addTrack(track).trackId);
        favourites.items.push_back(flacId());
        earlier.addPlaylist(favourites);
        ASSERT_TRUE(kvtest::writeFile(xml(), earlier.render()));
        ASSERT_TRUE(open()) << "the store is built from the library file";
    }
};

// Nothing of damage or lost changes is said but what the row says; nothing
// of a file kept aside where the opening keeps none; nothing of the library
// file where the row says nothing.
const char* const kDamageWords[] = {"damaged", "lost changes", "is gone"};
const char* const kAsideWords[] = {"not the store's own", "kept as", "kept aside"};
void expectNothingMoreSaid(const std::string& output, const char* said, const char* keptAs) {
    for (const char* word : kDamageWords) {
        if (said == nullptr || std::string(said).find(word) == std::string::npos) {
            EXPECT_EQ(output.find(word), std::string::npos) << output;
        }
    }
    if (said == nullptr) {
        EXPECT_EQ(output.find("library file"), std::string::npos) << output;
    }
    if (keptAs != nullptr) return;
    for (const char* word : kAsideWords) {
        EXPECT_EQ(output.find(word), std::string::npos) << output;
    }
}

TEST_P(StoreInOtherHands, TheNextOpeningHoldsEveryValueAndSaysOnlyWhatItDid) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(putFolderOn(row.drive));
    ASSERT_NO_FATAL_FAILURE(start(row.history));
    ASSERT_NO_FATAL_FAILURE(row.happens(*this));
    const std::map<std::string, std::string> found = files();
    const std::set<std::string> keptBefore = keptAside();
    for (const std::string& file : keptBefore) {
        EXPECT_TRUE(row.kept.byTheStep && file.find(row.kept.byTheStep) != std::string::npos)
            << "kept aside before kv_player's opening: " << file;
    }
    if (row.kept.byTheStep) {
        EXPECT_FALSE(keptBefore.empty())
            << "the step kept aside a file holding " << row.kept.byTheStep;
    }

    const kvtest::PlayerProgramRun first = runPlayer("player1.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    if (row.said) {
        EXPECT_NE(first.output.find(row.said), std::string::npos) << first.output;
    }
    for (const char* said : row.alsoSaid) {
        EXPECT_NE(first.output.find(said), std::string::npos) << first.output;
    }
    expectNothingMoreSaid(first.output, row.said,
                          row.kept.theStoreBefore ? "(before take-in " : row.kept.byTheOpening);
    const std::set<std::string> keptThen = keptAside();
    std::set<std::string> keptOnlyThat = keptBefore;
    // The one file whose name holds `part`, named by the opening and as
    // `check` expects.
    const auto expectKept = [&](const char* part,
                                const std::function<void(const std::string&)>& check) {
        std::vector<std::string> named;
        for (const std::string& file : keptThen)
            if (file.find(part) != std::string::npos) named.push_back(file);
        EXPECT_EQ(named.size(), 1u) << part << ": " << first.output;
        for (const std::string& file : named) {
            EXPECT_NE(first.output.find(file), std::string::npos)
                << "the opening names where it is: " << first.output;
            keptOnlyThat.insert(file);
            check(file);
        }
    };
    if (row.kept.byTheOpening) {
        expectKept(row.kept.byTheOpening, [&](const std::string& file) {
            // Kept as the opening found it: the file it was or, kept aside
            // before, the file itself.
            const auto was = found.find(found.count(file) ? file : path(row.kept.was));
            EXPECT_TRUE(was != found.end() && kvtest::readFile(file) == was->second)
                << "kept as it was found: " << file;
        });
    }
    if (row.kept.theStoreBefore) {
        expectKept("(before take-in ", [&](const std::string& file) {
            // The store's values as they were, as a library file.
            const std::string alone = home.file("kept alone");
            fs::create_directories(alone);
            fs::copy_file(file, alone + "/" + kLibraryFileName);
            EXPECT_EQ(inTheLibraryFile(alone), *row.kept.theStoreBefore) << "kept: " << file;
        });
    }
    EXPECT_EQ(keptThen, keptOnlyThat) << "the opening keeps nothing else aside: " << first.output;
    expectHeld(row.held);

    const kvtest::PlayerProgramRun second = runPlayer("player2.txt");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    expectNothingMoreSaid(second.output, nullptr, nullptr);
    EXPECT_EQ(keptAside(), keptThen) << second.output;
    expectHeld(row.held);
}

// Real damage is still found while another program writes between the
// opening's checks: every page holding the end of a long comment zeroed (as
// a failing disk leaves a block; SQLite's own check passes it), and another
// program commits a table of its own meanwhile.
TEST_F(StoreInOtherHands, DamageIsFoundWhileAnotherProgramWritesBetweenTheChecks) {
    ASSERT_NO_FATAL_FAILURE(start(History::kEarlierPlayersLibraryFile));
    ASSERT_NO_FATAL_FAILURE(comment(kLongValue));
    ASSERT_FALSE(fs::exists(log()));
    const std::string bytes = kvtest::readFile(store());
    ASSERT_GE(bytes.size(), 100u);
    const size_t page = (size_t(static_cast<unsigned char>(bytes[16])) << 8) |
                        static_cast<unsigned char>(bytes[17]);
    const std::string end = kLongValue.substr(kLongValue.size() - 30);
    std::string damaged = bytes;
    int zeroed = 0;
    for (size_t at = bytes.find(end); at != std::string::npos;
         at = bytes.find(end, at + 1), ++zeroed)
        damaged.replace(at / page * page, page, std::string(page, '\0'));
    ASSERT_GT(zeroed, 0);
    ASSERT_TRUE(kvtest::writeFile(store(), damaged));
    bool wrote = false;
    stopTheNextRun = {"stop:LibraryStore::storeChecked:1", [this, &wrote] {
                          ASSERT_EQ(python("closes", {"CREATE TABLE written_meanwhile (x)",
                                                      "INSERT INTO written_meanwhile VALUES (1)"}),
                                    0);
                          wrote = true;
                      }};
    const kvtest::PlayerProgramRun run = runPlayer("player1.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(wrote) << "SQLite's check passed the store, and the other program wrote then";
    EXPECT_NE(run.output.find("is damaged (a page of it that holds data reads as zeros)"),
              std::string::npos)
        << run.output;
    const std::set<std::string> kept = keptAside();
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [](const std::string& file) {
                                return file.size() > 7 &&
                                       file.compare(file.size() - 7, 7, ".sqlite") == 0 &&
                                       file.find("Player Library (damaged ") != std::string::npos;
                            }),
              1)
        << run.output;
    // Built again from the library file, which holds the comment whole.
    EXPECT_EQ(inTheStore().comment, kLongValue);
}

// ---- what happens after the clean-up history

// The shell's close takes the log into the store's file, as SQLite always
// does, with pages only SQLite wrote.
void shellLooksAfterAKill(StoreInOtherHands& f) {
    ASSERT_EQ(f.sqliteShell({"SELECT count(*) FROM tracks;"}), 0);
    ASSERT_FALSE(fs::exists(f.log())) << "the shell's close took the log in";
}
void shellVacuumsAfterAKill(StoreInOtherHands& f) {
    ASSERT_EQ(f.sqliteShell({"VACUUM;"}), 0);
}
void pythonEditsAComment(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("closes", {f.editComment()}), 0);
}
// Another program's commits, checkpoint and vacuum count no mark of the
// store's: its log stays beside the store, as the program's kill left it.
void pythonEditsAndIsKilled(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("killed", {f.editComment()}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
void pythonCheckpointsAndIsKilled(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("killed", {f.editComment(), "PRAGMA wal_checkpoint(PASSIVE)"}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
// The store as an earlier player made it: 8 bytes reserved at the end of
// every page (the shell vacuums it into that layout), where that player
// kept a sum of each page (bytes of its own here, which nothing reads).
void storeOfAnEarlierPlayer(StoreInOtherHands& f) {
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
void pythonMakesAndDropsATable(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("closes", {"CREATE TABLE of_another_program (x)",
                                  "INSERT INTO of_another_program VALUES (1)",
                                  "DROP TABLE of_another_program"}),
              0);
}
// A page of the store's file free and cleared (a table of another
// program's made and dropped, its log taken in), which kv_player's opening
// reads in SQLite's check of the store; stopped right after that check,
// while another opening writes (`meanwhile`) and takes the page for data.
void aClearedPageTakenWhileChecked(StoreInOtherHands& f, std::function<void()> meanwhile) {
    ASSERT_NO_FATAL_FAILURE(pythonMakesAndDropsATable(f));
    ASSERT_FALSE(fs::exists(f.log()));
    f.stopTheNextRun = {"stop:LibraryStore::storeChecked:1", std::move(meanwhile)};
}
// Another opening (a child player) gives the FLAC a long name.
void anotherOpeningWritesWhileChecked(StoreInOtherHands& f) {
    aClearedPageTakenWhileChecked(f, [&f] { ASSERT_EQ(f.child({"--name", kLongValue}), 0); });
}
// Another program writes a long comment and checkpoints its log into the
// store's file.
void anotherProgramWritesAndCheckpointsWhileChecked(StoreInOtherHands& f) {
    aClearedPageTakenWhileChecked(f, [&f] {
        ASSERT_EQ(f.python("closes", {"UPDATE tracks SET comment = '" + kLongValue +
                                          "' WHERE track_id = " + std::to_string(f.flacId()),
                                      "PRAGMA wal_checkpoint(PASSIVE)"}),
                  0);
    });
}
void pythonVacuumsAndIsKilled(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("killed", {"VACUUM"}), 0);
    ASSERT_TRUE(fs::exists(f.log()));
}
// Every change of the log is in the store's file; then the log is deleted
// by hand, its index left: nothing is lost.
void logRemovedAfterACheckpoint(StoreInOtherHands& f) {
    ASSERT_EQ(f.python("killed", {"PRAGMA wal_checkpoint(PASSIVE)"}), 0);
    fs::remove(f.log());
}
// The store deleted by hand, its log (holding the other opening's playlist)
// and index left: the log is kept aside and named.
void storeDeletedBesideItsLog(StoreInOtherHands& f) {
    fs::remove(f.store());
}
// The store put back from its copy before the history, beside the other
// opening's log (not its own); an opening that sets the log aside is killed
// between its two steps.
void killedWhileSettingALogAside(StoreInOtherHands& f) {
    fs::copy_file(f.copyBeforeHistory(), f.store(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(f.child({"--name", "never written"}, "after:LibraryStore::logAsideBegun:1"), -1);
}
// The same log kept aside, its index left beside the store, as an opening
// of an earlier player killed between the two steps left them.
void indexLeftBesideAStoreWhoseLogWasKeptAside(StoreInOtherHands& f) {
    fs::copy_file(f.copyBeforeHistory(), f.store(), fs::copy_options::overwrite_existing);
    fs::rename(f.log(), asideName(f.log(), "log not its own"));
}
// An opening of the folder through a read-only view of it (its store closed
// cleanly, so it reads the store's file alone) reads the FLAC's artist after
// each write of another opening (a child player).
void readOnlyOpeningWhileAnotherWrites(StoreInOtherHands& f) {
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
        const std::optional<StoredTrack> flac = reader->track(f.flacId());
        ASSERT_TRUE(flac);
        seen += " " + flac->artist.value_or("(none)") + ";";
        if (flac->artist != artist) ++stale;
    }
    EXPECT_EQ(stale, 0) << "of " << std::size(kReadOnlyArtists) << ":" << seen;
    reader.reset();
    ASSERT_TRUE(view.release()) << view.error();
}

// ---- what happens after the earlier player's library file

// The comment edited 20 times and the library file copied then (a backup,
// or a sync tool's copy); later the comment "the latest". The store is
// built again (`rebuild`, with kv_player's opening), and the copy put back.
void olderCopyPutBackAfterARebuild(StoreInOtherHands& t, const std::function<void()>& rebuild,
                                   const char* rebuildSaid) {
    ASSERT_NO_FATAL_FAILURE(t.edit(20, [](IITTrack* track, int n) {
        track->put_Comment(ComText::fromUtf8("edit " + std::to_string(n)));
    }));
    const std::string copy = kvtest::readFile(t.xml());
    ASSERT_NE(copy.find("edit 20"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(t.comment("the latest"));
    rebuild();
    const kvtest::PlayerProgramRun rebuilt = t.runPlayer("rebuild.txt");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.output;
    ASSERT_NE(rebuilt.output.find(rebuildSaid), std::string::npos) << rebuilt.output;
    ASSERT_EQ(t.inTheStore().comment, "the latest");
    ASSERT_TRUE(kvtest::writeFile(t.xml(), copy));
}
void rebuiltAfterDamageThenAnOlderCopyPutBack(StoreInOtherHands& t) {
    olderCopyPutBackAfterARebuild(
        t,
        [&t] {
            // Its header overwritten: SQLite takes it for another file.
            std::string bytes = kvtest::readFile(t.store());
            ASSERT_GT(bytes.size(), 100u);
            bytes.replace(0, 16, "not a database!!");
            ASSERT_TRUE(kvtest::writeFile(t.store(), bytes));
        },
        "is damaged");
}
void rebuiltAfterDeletionThenAnOlderCopyPutBack(StoreInOtherHands& t) {
    olderCopyPutBackAfterARebuild(
        t, [&t] { t.removeStoreFiles(); }, "into the library store");
}

// The library file put back from a copy (the comment "edit 20") while the
// store held later changes (up to "later 5", in a second copy of the
// library file), and the store then damaged (cut within its last page;
// what it counted still reads): built again from the first copy, it goes on
// from the damaged store's count, so the second copy, written before the
// rebuild, is not newer than the store.
void rebuiltFromAnOlderCopyThenALaterCopyPutBack(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(t.edit(20, [](IITTrack* track, int n) {
        track->put_Comment(ComText::fromUtf8("edit " + std::to_string(n)));
    }));
    const std::string first = kvtest::readFile(t.xml());
    ASSERT_NO_FATAL_FAILURE(t.edit(5, [](IITTrack* track, int n) {
        track->put_Comment(ComText::fromUtf8("later " + std::to_string(n)));
    }));
    const std::string second = kvtest::readFile(t.xml());
    ASSERT_NE(second.find("later 5"), std::string::npos);
    ASSERT_TRUE(kvtest::writeFile(t.xml(), first));
    fs::resize_file(t.store(), fs::file_size(t.store()) - 1000);
    const kvtest::PlayerProgramRun rebuilt = t.runPlayer("rebuild.txt");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.output;
    ASSERT_NE(rebuilt.output.find("is damaged"), std::string::npos) << rebuilt.output;
    ASSERT_EQ(t.inTheStore().comment, "edit 20");
    ASSERT_TRUE(kvtest::writeFile(t.xml(), second));
}

// The user's backup of the library file, taken with the comment "backed
// up"; later the comment "lost with the damage". Then the store and its
// library file are both damaged (`damage`): kv_player's opening keeps both
// aside and starts an empty library. The backup is put back.
void backupPutBackAfterDoubleDamage(StoreInOtherHands& t, const std::function<void()>& damage) {
    ASSERT_NO_FATAL_FAILURE(t.comment("backed up"));
    const std::string backup = kvtest::readFile(t.xml());
    ASSERT_NO_FATAL_FAILURE(t.comment("lost with the damage"));
    damage();
    const kvtest::PlayerProgramRun rebuilt = t.runPlayer("rebuild.txt");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.output;
    ASSERT_NE(rebuilt.output.find("is damaged"), std::string::npos) << rebuilt.output;
    ASSERT_NE(rebuilt.output.find("the library starts empty"), std::string::npos) << rebuilt.output;
    // The damaged store (with its log, where SQLite opened it) and the
    // library file.
    std::set<std::string> kept;
    for (const std::string& file : t.keptAside())
        if (file.size() < 4 || file.compare(file.size() - 4, 4, "-wal") != 0) kept.insert(file);
    ASSERT_EQ(kept.size(), 2u) << rebuilt.output;
    for (const char* each : {"Player Library (damaged ", "iTunes Music Library (unreadable "})
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                                [&](const std::string& file) {
                                    return file.find(each) != std::string::npos;
                                }),
                  1)
            << each;
    ASSERT_TRUE(kvtest::writeFile(t.xml(), backup));
}
// The store's header overwritten (SQLite reads none of it), the library
// file cut after its head.
void backupAfterAnUnreadableStoreAndACutLibraryFile(StoreInOtherHands& t) {
    backupPutBackAfterDoubleDamage(t, [&t] {
        std::string bytes = kvtest::readFile(t.store());
        ASSERT_GT(bytes.size(), 100u);
        bytes.replace(0, 16, "not a database!!");
        ASSERT_TRUE(kvtest::writeFile(t.store(), bytes));
        const std::string text = kvtest::readFile(t.xml());
        ASSERT_TRUE(kvtest::writeFile(t.xml(), text.substr(0, text.size() / 2)));
    });
}
// The store cut within its last page (its first pages still read), the
// library file emptied (a program killed as it wrote it in place).
void backupAfterACutStoreAndAnEmptiedLibraryFile(StoreInOtherHands& t) {
    backupPutBackAfterDoubleDamage(t, [&t] {
        fs::resize_file(t.store(), fs::file_size(t.store()) - 1000);
        fs::resize_file(t.xml(), 0);
    });
}

// The player closed, the user edits the title, the comment, the rating and
// the playlist's name in the library file; the store's mark stays in it, or
// the file is written again by another program that leaves the mark out.
void handEdits(StoreInOtherHands& t) {
    t.editLibraryFile("<key>Name</key><string>song</string>",
                      "<key>Name</key><string>hand title</string>");
    t.editLibraryFile("<string>first comment</string>", "<string>hand comment</string>");
    t.editLibraryFile("<key>Rating</key><integer>60</integer>",
                      "<key>Rating</key><integer>100</integer>");
    t.editLibraryFile("<string>Favourites</string>", "<string>Hand favourites</string>");
}
void handEditedWithTheStoresMark(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(handEdits(t));
}
void handEditedWithoutAMark(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(handEdits(t));
    std::string text = kvtest::readFile(t.xml());
    const size_t at = text.find("<key>Stand-In Store Mark</key>");
    ASSERT_NE(at, std::string::npos);
    text.erase(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at));
    ASSERT_EQ(text.find("Stand-In Store Mark"), std::string::npos);
    ASSERT_TRUE(kvtest::writeFile(t.xml(), text));
}

// A copy of the store taken; the comment, genre, track number and year
// emptied through the player, and the rating set in the library file it
// wrote; the copy of the store put back: the library file is newer.
void newerLibraryFileWithEmptiedFields(StoreInOtherHands& t) {
    const std::string copy = kvtest::readFile(t.store());
    ASSERT_FALSE(copy.empty());
    ASSERT_NO_FATAL_FAILURE(t.edit(1, [](IITTrack* track, int) {
        track->put_Comment(ComText::fromUtf8(""));
        track->put_Genre(ComText::fromUtf8(""));
        track->put_TrackNumber(0);
        track->put_Year(0);
    }));
    t.editLibraryFile("<key>Rating</key><integer>60</integer>",
                      "<key>Rating</key><integer>80</integer>");
    t.removeStoreFiles();
    ASSERT_TRUE(kvtest::writeFile(t.store(), copy));
}

// A program that keeps only the keys it knows writes the library file
// again, with the store's mark or without it.
void rewrittenKeepingKnownKeys(StoreInOtherHands& t, const char* mark) {
    ASSERT_EQ(t.rewriteKeepingKnownKeys(mark), 0);
    const std::string text = kvtest::readFile(t.xml());
    ASSERT_EQ(text.find("Composer"), std::string::npos) << text;
    ASSERT_EQ(text.find("Smart Criteria"), std::string::npos) << text;
    ASSERT_NE(text.find("first comment"), std::string::npos) << text;
}
void rewrittenKeepingKnownKeysAndTheMark(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(rewrittenKeepingKnownKeys(t, "with the mark"));
    ASSERT_NE(kvtest::readFile(t.xml()).find("Stand-In Store Mark"), std::string::npos);
}
void rewrittenKeepingKnownKeysWithoutTheMark(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(rewrittenKeepingKnownKeys(t, "without"));
    ASSERT_EQ(kvtest::readFile(t.xml()).find("Stand-In Store Mark"), std::string::npos);
}

// The rewrite taken in by an opening, which keeps the store as it was
// aside; the user puts that file back in place of the library file.
void theStoreKeptBeforeARewritePutBack(StoreInOtherHands& t) {
    ASSERT_NO_FATAL_FAILURE(rewrittenKeepingKnownKeysAndTheMark(t));
    t.open().reset();
    const std::set<std::string> kept = t.keptAside();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_NE(kept.begin()->find("(before take-in "), std::string::npos) << *kept.begin();
    ASSERT_EQ(t.inTheStore(), kOnlyKnownKeys);
    fs::copy_file(*kept.begin(), t.xml(), fs::copy_options::overwrite_existing);
}

// The user empties the comment by hand: its key goes, as the player's own
// export leaves an empty value out.
void commentEmptiedByHand(StoreInOtherHands& t) {
    t.editLibraryFile("<key>Comments</key><string>first comment</string>", "");
}

// The library folder copied (to another machine, or by a sync tool), and
// both copies changed: the other copy makes a folder and a playlist (more
// changes than this copy makes), this copy renames the FLAC. Then the other
// copy's library file takes this one's place.
void anotherCopysLibraryFile(StoreInOtherHands& t) {
    const std::string other = t.home.file("other copy");
    fs::copy(t.folder(), other, fs::copy_options::recursive);
    ASSERT_EQ(t.childIn(other, {"--folder", kOtherCopysFolder, "--playlist", kOtherCopysPlaylist,
                                "--save", "yes"}),
              0);
    ASSERT_NO_FATAL_FAILURE(
        t.edit(1, [](IITTrack* track, int) { track->put_Name(ComText::fromUtf8(kRenamedHere)); }));
    LibraryModel theirs, ours;
    ASSERT_TRUE(theirs.load(other, nullptr));
    ASSERT_TRUE(ours.load(t.folder(), nullptr));
    ASSERT_TRUE(theirs.storeMark && ours.storeMark);
    ASSERT_GT(theirs.storeMark->generation, ours.storeMark->generation)
        << "the other copy made more changes";
    fs::copy_file(other + "/" + kLibraryFileName, t.xml(), fs::copy_options::overwrite_existing);
}

// The FLAC's year in the library file written as `value`, by hand (the
// store's mark kept); `more` entries join it.
void yearWrittenAs(StoreInOtherHands& t, const std::string& value, const std::string& more = "") {
    t.editLibraryFile("<key>Year</key><integer>1999</integer>", "<key>Year</key>" + value + more);
}

// A child player gives the track a new name and saves; it is killed right
// after its export took the library file's place, before the store recorded
// it.
void exportKilledBeforeItsRecord(StoreInOtherHands& t) {
    ASSERT_EQ(
        t.child({"--name", "by the child", "--save", "yes"}, "after:LibraryExport::renamed:1"), -1)
        << "killed after the export's rename";
    ASSERT_NE(kvtest::readFile(t.xml()).find("by the child"), std::string::npos);
}

// An editor saves the library file (a new comment) and, while kv_player's
// opening takes that save in, saves again (a new title), through a file of
// its own renamed over the library file.
constexpr const char* kEditorSave = R"(import os, sys
path, old, new = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    text = f.read()
if old not in text:
    sys.exit("not in the library file: " + old)
with open(path + ".editor-save", "w", encoding="utf-8") as out:
    out.write(text.replace(old, new, 1))
    out.flush()
    os.fsync(out.fileno())
os.rename(path + ".editor-save", path)
)";
void secondSaveDuringATakeIn(StoreInOtherHands& t) {
    t.editLibraryFile("<string>first comment</string>", "<string>first save's comment</string>");
    const std::string editor = t.home.file("editor-save.py");
    ASSERT_TRUE(kvtest::writeFile(editor, kEditorSave));
    t.hookOnNextRun("run-after:LibraryStore::tookIn:1",
                    "'" + systemProgram("python3") + "' '" + editor + "' '" + t.xml() +
                        "' '<key>Name</key><string>song</string>'"
                        " \"<key>Name</key><string>second save's title</string>\"");
}

// Two openings killed between the steps of their work: a second opening
// (a child player) is about to give the track a name when the first (a
// child player run at that moment) gives it another and saves, and is
// killed once its export is in place, before the store recorded it; the
// second then stores its name and is killed before any save. The first
// opening's export, of an earlier state of the store, is in place.
void ownEarlierExportInPlace(StoreInOtherHands& t) {
    setenv("KV_PLAYER_HOOK",
           ("KV_PLAYER_KILL_POINTS=after:LibraryExport::renamed:1 '" KV_PLAYER_WRITE_CHILD "' '" +
            t.folder() + "' --track 1 --name 'by the first opening' --save yes")
               .c_str(),
           1);
    const int second = t.child({"--name", "by the second opening"},
                               "run-before:IITTrack::put_Name:1,after:IITTrack::get_Name:1");
    unsetenv("KV_PLAYER_HOOK");
    ASSERT_EQ(second, -1) << "killed after its name was stored";
    ASSERT_NE(kvtest::readFile(t.xml()).find("by the first opening"), std::string::npos)
        << "the first opening's export is in place";
    ASSERT_EQ(t.inTheStore().name, "by the second opening");
}

// The library file cut in the middle: it does not read.
void libraryFileCut(StoreInOtherHands& t) {
    const std::string text = kvtest::readFile(t.xml());
    ASSERT_TRUE(kvtest::writeFile(t.xml(), text.substr(0, text.size() / 2)));
}

// The library file of another library (its own persistent id, no mark)
// copied over this one's.
void anotherLibrarysFile(StoreInOtherHands& t) {
    const std::string other = t.home.file("other");
    fs::create_directories(other);
    LibraryModel library;
    ASSERT_TRUE(library.load(other, nullptr));
    StoredTrack track;
    track.location = t.home.file("music/another.flac");
    track.name = "another library's song";
    track.comment = "another library's comment";
    library.addTrack(track);
    ASSERT_TRUE(kvtest::writeFile(t.xml(), library.render()));
}

// What the rewrite keeping known keys took away, named.
const std::vector<const char*> kTakenAwayByTheRewrite{
    "the take-in emptied Composer of 1 track",
    "Rating of 1 track",
    "Play Count of 1 track",
    "Date Added of 1 track",
    "Smart Info of 1 playlist",
    "Smart Criteria of 1 playlist",
    "; the library store as it was before is kept as "};

constexpr History kCleanUp = History::kCleanUpThenAKilledOpening;
constexpr History kEarlier = History::kEarlierPlayersLibraryFile;

INSTANTIATE_TEST_SUITE_P(
    Table, StoreInOtherHands,
    ::testing::Values(
        // Other SQLite programs on the store: every value is held, nothing
        // is said.
        Row{"shell_looks_after_a_kill", kCleanUp, shellLooksAfterAKill, nullptr, kNothingAside,
            kEveryValue},
        Row{"shell_vacuums_after_a_kill", kCleanUp, shellVacuumsAfterAKill, nullptr, kNothingAside,
            kEveryValue},
        Row{"python_edits_a_comment", kCleanUp, pythonEditsAComment, nullptr, kNothingAside,
            kCommentEdited},
        Row{"python_edits_and_is_killed", kCleanUp, pythonEditsAndIsKilled, nullptr, kNothingAside,
            kCommentEdited},
        Row{"python_checkpoints_and_is_killed", kCleanUp, pythonCheckpointsAndIsKilled, nullptr,
            kNothingAside, kCommentEdited},
        Row{"store_of_an_earlier_player", kCleanUp, storeOfAnEarlierPlayer, nullptr, kNothingAside,
            kEveryValue},
        Row{"python_makes_and_drops_a_table", kCleanUp, pythonMakesAndDropsATable, nullptr,
            kNothingAside, kEveryValue},
        Row{"python_vacuums_and_is_killed", kCleanUp, pythonVacuumsAndIsKilled, nullptr,
            kNothingAside, kEveryValue},
        // Another opening writes while kv_player's opening checks the store:
        // the store is sound.
        Row{"another_opening_writes_while_checked", kCleanUp, anotherOpeningWritesWhileChecked,
            nullptr, kNothingAside, with(kEveryValue, [](Values& v) { v.name = kLongValue; })},
        Row{"another_program_writes_and_checkpoints_while_checked", kCleanUp,
            anotherProgramWritesAndCheckpointsWhileChecked, nullptr, kNothingAside,
            with(kEveryValue, [](Values& v) { v.comment = kLongValue; })},
        // The store's files deleted or left behind: nothing held is said
        // lost; a log that is not the store's own is kept aside and named.
        Row{"log_removed_after_a_checkpoint", kCleanUp, logRemovedAfterACheckpoint, nullptr,
            kNothingAside, kEveryValue},
        Row{"store_deleted_beside_its_log", kCleanUp, storeDeletedBesideItsLog, "(orphaned ",
            keptAs("(orphaned ", Was::kLog), kWithoutTheOtherOpenings},
        // The store put back from a copy: the library file is newer, and
        // the store as put back is kept aside too.
        Row{"killed_while_setting_a_log_aside", kCleanUp, killedWhileSettingALogAside,
            "not the store's own",
            keptTheStoreBefore(kBeforeHistory, keptAs("(log not its own ", Was::kLog)),
            kWithoutTheOtherOpenings},
        Row{"index_left_beside_a_store_whose_log_was_kept_aside", kCleanUp,
            indexLeftBesideAStoreWhoseLogWasKeptAside, "ended before it could say so",
            keptTheStoreBefore(kBeforeHistory,
                               keptAs("(log not its own ", Was::kLog, "(log not its own ")),
            kWithoutTheOtherOpenings},
        // A read-only opening saw every write meanwhile.
        Row{"read_only_opening_while_another_writes", kCleanUp, readOnlyOpeningWhileAnotherWrites,
            nullptr, kNothingAside,
            with(kEveryValue, [](Values& v) { v.artist = kReadOnlyArtists[2]; })},
        // A rebuilt store goes on with its history: the copy is older.
        Row{"rebuilt_after_damage_then_an_older_copy_put_back", kEarlier,
            rebuiltAfterDamageThenAnOlderCopyPutBack, "is older than the library store",
            keptAs("(not taken in, older ", Was::kLibraryFile, "(damaged "),
            with(kFirst, [](Values& v) { v.comment = "the latest"; })},
        Row{"rebuilt_after_deletion_then_an_older_copy_put_back", kEarlier,
            rebuiltAfterDeletionThenAnOlderCopyPutBack, "is older than the library store",
            keptAs("(not taken in, older ", Was::kLibraryFile),
            with(kFirst, [](Values& v) { v.comment = "the latest"; })},
        Row{"rebuilt_from_an_older_copy_then_a_later_copy_put_back", kEarlier,
            rebuiltFromAnOlderCopyThenALaterCopyPutBack, "is older than the library store",
            keptAs("(not taken in, older ", Was::kLibraryFile, "(damaged "),
            with(kFirst, [](Values& v) { v.comment = "edit 20"; })},
        // After the store and its library file were both damaged (the step
        // kept aside "Player Library (damaged" and "iTunes Music Library
        // (unreadable"), the library is still itself: the user's backup is
        // taken in. Newer than the new store where nothing of the store's
        // history read; older where the damaged store's generation did,
        // and then all it holds joins the empty library all the same.
        Row{"backup_after_an_unreadable_store_and_a_cut_library_file", kEarlier,
            backupAfterAnUnreadableStoreAndACutLibraryFile, "was newer than the library store",
            keptAs(nullptr, Was::kLibraryFile, "Library ("),
            with(kFirst, [](Values& v) { v.comment = "backed up"; })},
        Row{"backup_after_a_cut_store_and_an_emptied_library_file", kEarlier,
            backupAfterACutStoreAndAnEmptiedLibraryFile,
            "the library store lacked from the library file",
            keptAs(nullptr, Was::kLibraryFile, "Library ("),
            with(kFirst, [](Values& v) { v.comment = "backed up"; })},
        // Hand edits are taken in whole, with the player's own keys.
        Row{"hand_edited_with_the_stores_mark", kEarlier, handEditedWithTheStoresMark,
            "was changed since the library store wrote it", kNothingAside, kHandEdited},
        // Without the mark, nothing tells which state of the store the file
        // was edited from: the store's values it replaces are kept aside.
        Row{"hand_edited_without_a_mark", kEarlier, handEditedWithoutAMark,
            "was changed since the library store wrote it", keptTheStoreBefore(kFirst),
            kHandEdited, {"the take-in replaced "}},
        // A newer library file: its emptied fields are taken as empty.
        Row{"newer_library_file_with_emptied_fields",
            kEarlier,
            newerLibraryFileWithEmptiedFields,
            "was newer than the library store",
            keptTheStoreBefore(kFirst),
            with(kFirst,
                 [](Values& v) {
                     v.comment = v.genre = "";
                     v.trackNumber = v.year = 0;
                     v.rating = 80;
                 }),
            {"the take-in emptied Genre of 1 track, Comments of 1 track, Year of 1 track and Track "
             "Number of 1 track; it replaced Rating of 1 track; the library store as it was "
             "before is kept as "}},
        // A program that keeps only the keys it knows, or a user's hand,
        // takes values away: the store takes the file, and keeps itself as
        // it was aside, named with what was taken away.
        Row{"rewritten_keeping_known_keys_and_the_mark", kEarlier,
            rewrittenKeepingKnownKeysAndTheMark, "was changed since the library store wrote it",
            keptTheStoreBefore(kFirst), kOnlyKnownKeys, kTakenAwayByTheRewrite},
        Row{"rewritten_keeping_known_keys_without_the_mark", kEarlier,
            rewrittenKeepingKnownKeysWithoutTheMark, "was changed since the library store wrote it",
            keptTheStoreBefore(kFirst), kOnlyKnownKeys, kTakenAwayByTheRewrite},
        // What was kept, put back in place of the library file, is older
        // than the store: it replaces nothing, and is kept aside again.
        Row{"the_store_kept_before_a_rewrite_put_back", kEarlier, theStoreKeptBeforeARewritePutBack,
            "is older than the library store",
            keptAs("(not taken in, older ", Was::kLibraryFile, "(before take-in "), kOnlyKnownKeys},
        Row{"comment_emptied_by_hand", kEarlier, commentEmptiedByHand,
            "the take-in emptied Comments of 1 track;", keptTheStoreBefore(kFirst),
            with(kFirst, [](Values& v) { v.comment = ""; })},
        // Another copy's later file replaces this copy's later change: kept
        // aside, and the note cannot tell a copy from the store going back.
        Row{"another_copys_library_file",
            kEarlier,
            anotherCopysLibraryFile,
            "or the file is another copy's of this library",
            keptTheStoreBefore(with(kFirst, [](Values& v) { v.name = kRenamedHere; })),
            with(kFirst,
                 [](Values& v) {
                     v.playlists = {"Favourites", kOtherCopysFolder, kOtherCopysPlaylist};
                 }),
            {"was newer than the library store", "the take-in replaced Name of 1 track;"}},
        // Numbers no field can hold are left out, the file kept aside and
        // each named.
        Row{"year_beyond_32_bits", kEarlier,
            [](StoreInOtherHands& t) { yearWrittenAs(t, "<integer>4294969297</integer>"); },
            "(Year 4294969297 of track ", keptAs("(numbers not held ", Was::kLibraryFile), kFirst},
        Row{"year_beyond_64_bits", kEarlier,
            [](StoreInOtherHands& t) {
                yearWrittenAs(t, "<integer>99999999999999999999</integer>");
            },
            "(Year 99999999999999999999 of track ", keptAs("(numbers not held ", Was::kLibraryFile),
            kFirst},
        Row{"year_a_real", kEarlier,
            [](StoreInOtherHands& t) { yearWrittenAs(t, "<real>1999.5</real>"); },
            "(Year 1999.5 of track ", keptAs("(numbers not held ", Was::kLibraryFile), kFirst},
        Row{"year_true", kEarlier, [](StoreInOtherHands& t) { yearWrittenAs(t, "<true/>"); },
            "(Year true of track ", keptAs("(numbers not held ", Was::kLibraryFile), kFirst},
        Row{"year_not_held_in_the_file_a_store_is_built_from", kEarlier,
            [](StoreInOtherHands& t) {
                t.removeStoreFiles();
                yearWrittenAs(t, "<integer>4294969297</integer>");
            },
            "(Year 4294969297 of track ", keptAs("(numbers not held ", Was::kLibraryFile),
            with(kFirst, [](Values& v) { v.year = 0; })},
        Row{"track_and_disc_numbers_not_held",
            kEarlier,
            [](StoreInOtherHands& t) {
                t.editLibraryFile("<key>Track Number</key><integer>3</integer>",
                                  "<key>Track Number</key><integer>4294967299</integer>");
                yearWrittenAs(t, "<integer>1999</integer>",
                              "<key>Track Count</key><real>12.0</real>"
                              "<key>Disc Number</key><string>one</string>"
                              "<key>Disc Count</key><integer>-99999999999</integer>");
            },
            "holds numbers no field of the library store can hold as written",
            keptAs("(numbers not held ", Was::kLibraryFile),
            kFirst,
            {"Track Number 4294967299 of track ", "Track Count 12.0 of track ",
             "Disc Number \"one\" of track ", "Disc Count -99999999999 of track "}},
        // The store's own export, in place before the store recorded it:
        // nothing to take, keep aside or say.
        Row{"export_killed_before_its_record", kEarlier, exportKilledBeforeItsRecord, nullptr,
            kNothingAside, with(kFirst, [](Values& v) { v.name = "by the child"; })},
        // Library files the store cannot take are kept aside, and named.
        Row{"library_file_cut", kEarlier, libraryFileCut, "cannot be read",
            keptAs("(unreadable ", Was::kLibraryFile), kFirst},
        Row{"another_librarys_file", kEarlier, anotherLibrarysFile, "of another library",
            keptAs("(not taken in, another library ", Was::kLibraryFile), kFirst},
        // ... also where the drive refuses hard links.
        Row{"library_file_cut_on_a_drive_without_links", kEarlier, libraryFileCut, "cannot be read",
            keptAs("(unreadable ", Was::kLibraryFile), kFirst, {}, Drive::kWithoutHardLinks},
        Row{"another_librarys_file_on_a_drive_without_links", kEarlier, anotherLibrarysFile,
            "of another library", keptAs("(not taken in, another library ", Was::kLibraryFile),
            kFirst, {}, Drive::kWithoutHardLinks},
        Row{"older_copy_on_a_drive_without_links", kEarlier,
            rebuiltAfterDeletionThenAnOlderCopyPutBack, "is older than the library store",
            keptAs("(not taken in, older ", Was::kLibraryFile),
            with(kFirst, [](Values& v) { v.comment = "the latest"; }), {}, Drive::kWithoutHardLinks},
        // A save made while the opening takes in an earlier one is taken
        // in too, never written over.
        Row{"second_save_during_a_take_in", kEarlier, secondSaveDuringATakeIn,
            "was changed since the library store wrote it", kNothingAside,
            with(kFirst,
                 [](Values& v) {
                     v.name = "second save's title";
                     v.comment = "first save's comment";
                 })},
        // The store's own earlier export in place: passed over, written
        // again, nothing said or kept aside.
        Row{"own_earlier_export_in_place", kEarlier, ownEarlierExportInPlace, nullptr,
            kNothingAside, with(kFirst, [](Values& v) { v.name = "by the second opening"; })}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::player
