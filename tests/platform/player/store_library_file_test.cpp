// The player's store against its library file, as one table through the
// player program kv_player: between two openings something happened to the
// library folder (the store rebuilt and an older library file put back, the
// library file edited by hand, a newer library file with emptied fields, an
// export killed before the store recorded it), and kv_player opens the
// folder as a user runs it. Whatever the library file held that is later
// than the store is taken in whole; a library file the store cannot take
// (older than its state, of another library, unreadable) is kept aside
// under a name that says so; the opening says which, and the store and the
// library file agree after that one opening.
//
// Every row starts from the same library: a FLAC track (the player writes no
// tags into it, so the library alone holds its values), taken in from an
// earlier player's library file with a rating and a play count (keys only
// the library file changes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/player/library_file.h"
#include "platform/player/stand_in_player.h"
#include "platform/player/store/library_store.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/com_thread.h"
#include "tests/platform/player/player_program_run.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace kv::player {
namespace {

namespace fs = std::filesystem;

// The values the rows look at: the track's tag values the player writes,
// its rating (a key of the player's own), and the name of the library's
// playlist.
struct Values {
    std::string name, comment, genre;
    std::int32_t trackNumber = 0, year = 0;
    std::int64_t rating = 0;
    std::string playlist;
};
bool operator==(const Values& a, const Values& b) {
    return a.name == b.name && a.comment == b.comment && a.genre == b.genre &&
           a.trackNumber == b.trackNumber && a.year == b.year && a.rating == b.rating &&
           a.playlist == b.playlist;
}
void PrintTo(const Values& v, std::ostream* os) {
    *os << "{name \"" << v.name << "\", comment \"" << v.comment << "\", genre \"" << v.genre
        << "\", track " << v.trackNumber << ", year " << v.year << ", rating " << v.rating
        << ", playlist \"" << v.playlist << "\"}";
}
Values valuesOf(const StoredTrack& track, const std::vector<StoredPlaylist>& playlists) {
    const Plist* rating = track.other.find("Rating");
    std::string playlist;
    for (const StoredPlaylist& each : playlists)
        if (!each.master) playlist += (playlist.empty() ? "" : ", ") + each.name;
    return Values{track.name.value_or(""),
                  track.comment.value_or(""),
                  track.genre.value_or(""),
                  track.trackNumber,
                  track.year,
                  rating ? rating->asInteger() : 0,
                  playlist};
}

// As the earlier player's library file gives them.
const Values kFirst{"song", "first comment", "Jazz", 3, 1999, 60, "Favourites"};

class StoreAgainstItsLibraryFile : public ::testing::Test {
public:
    StoreAgainstItsLibraryFile() {
        setenv("KV_DESKTOP_FILE", home.file("desktop").c_str(), 1);
        setenv("KV_NAMESPACE_DIR", home.file("run").c_str(), 1);
        fs::create_directories(home.file("run"));
        fs::create_directories(home.file("music"));
        fs::create_directories(folder());
        const std::string wav = gnsdktest::musicFile(3, "wav", 0, 0, 0, 2.0);
        EXPECT_TRUE(gnsdktest::runFfmpeg(wav, {"-c:a", "flac"}, flac()));
        LibraryModel earlier;
        EXPECT_TRUE(earlier.load(folder(), nullptr));
        StoredTrack track;
        track.location = flac();
        track.name = kFirst.name;
        track.comment = kFirst.comment;
        track.genre = kFirst.genre;
        track.trackNumber = kFirst.trackNumber;
        track.year = kFirst.year;
        track.other.set("Rating", Plist::makeInteger(kFirst.rating));
        track.other.set("Play Count", Plist::makeInteger(7));
        StoredPlaylist favourites;
        favourites.name = kFirst.playlist;
        favourites.items.push_back(earlier.addTrack(track).trackId);
        earlier.addPlaylist(favourites);
        EXPECT_TRUE(kvtest::writeFile(xml(), earlier.render()));
        EXPECT_TRUE(open()) << "the store is built from the library file";
    }
    ~StoreAgainstItsLibraryFile() override {
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KV_NAMESPACE_DIR");
    }

    std::string folder() const { return home.file("lib"); }
    std::string flac() const { return home.file("music/song.flac"); }
    std::string store() const { return folder() + "/" + kLibraryStoreName; }
    std::string xml() const { return folder() + "/" + kLibraryFileName; }

    std::shared_ptr<StandInPlayer> open() {
        std::string error;
        auto player = StandInPlayer::open(folder(), &error);
        EXPECT_TRUE(player) << error;
        return player;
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
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store() + suffix);
    }

    kvtest::PlayerProgramRun runPlayer(const std::string& name) {
        return kvtest::runPlayerProgram(folder(), "play 1\nquit\n", home.file(name));
    }

    // The track as the store holds it, read without an opening of the
    // test's own (which would compare and write again), and as the library
    // file holds it.
    Values inTheStore() {
        std::string error;
        std::unique_ptr<LibraryStore> attached = LibraryStore::attach(folder(), &error);
        EXPECT_TRUE(attached) << error;
        if (!attached) return Values{};
        const std::optional<std::int32_t> id = attached->trackAt(1);
        EXPECT_TRUE(id);
        std::optional<StoredTrack> track;
        if (id) track = attached->track(*id, TrackParts::kWhole);
        EXPECT_TRUE(track);
        EXPECT_EQ(attached->trackCount(), 1);
        std::vector<StoredPlaylist> playlists;
        attached->forEachPlaylist(false, [&](StoredPlaylist& playlist) {
            playlists.push_back(playlist);
            return true;
        });
        return track ? valuesOf(*track, playlists) : Values{};
    }
    Values inTheLibraryFile() {
        LibraryModel file;
        std::string error;
        EXPECT_TRUE(file.load(folder(), &error)) << error;
        EXPECT_EQ(file.tracks().size(), 1u);
        return file.tracks().empty() ? Values{} : valuesOf(file.tracks()[0], file.playlists());
    }
    // The files of the folder whose name holds `part`.
    std::vector<std::string> keptAside(const std::string& part) const {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(part) != std::string::npos)
                kept.push_back(entry.path().string());
        return kept;
    }

    kvtest::TempHome home;
    kvtest::ComThread com;
};

// ---- what happened between the last opening and kv_player's

// The comment edited 20 times and the library file copied then (a backup,
// or a sync tool's copy); later the comment "the latest". The store is
// built again (`rebuild`, with kv_player's opening), and the copy put back.
void olderCopyPutBackAfterARebuild(StoreAgainstItsLibraryFile& t,
                                   const std::function<void()>& rebuild, const char* rebuildSaid) {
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
void rebuiltAfterDamageThenAnOlderCopyPutBack(StoreAgainstItsLibraryFile& t) {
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
void rebuiltAfterDeletionThenAnOlderCopyPutBack(StoreAgainstItsLibraryFile& t) {
    olderCopyPutBackAfterARebuild(
        t, [&t] { t.removeStoreFiles(); }, "into the library store");
}

// The library file put back from a copy (the comment "edit 20") while the
// store held later changes (up to "later 5", in a second copy of the
// library file), and the store then damaged (cut within its last page;
// what it counted still reads): built again from the first copy, it goes on
// from the damaged store's count, so the second copy, written before the
// rebuild, is not newer than the store.
void rebuiltFromAnOlderCopyThenALaterCopyPutBack(StoreAgainstItsLibraryFile& t) {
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

// The player closed, the user edits the title, the comment, the rating and
// the playlist's name in the library file; the store's mark stays in it, or
// the file is written again by another program that leaves the mark out.
void handEdits(StoreAgainstItsLibraryFile& t) {
    t.editLibraryFile("<key>Name</key><string>song</string>",
                      "<key>Name</key><string>hand title</string>");
    t.editLibraryFile("<string>first comment</string>", "<string>hand comment</string>");
    t.editLibraryFile("<key>Rating</key><integer>60</integer>",
                      "<key>Rating</key><integer>100</integer>");
    t.editLibraryFile("<string>Favourites</string>", "<string>Hand favourites</string>");
}
void handEditedWithTheStoresMark(StoreAgainstItsLibraryFile& t) {
    ASSERT_NO_FATAL_FAILURE(handEdits(t));
}
void handEditedWithoutAMark(StoreAgainstItsLibraryFile& t) {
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
void newerLibraryFileWithEmptiedFields(StoreAgainstItsLibraryFile& t) {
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

// A child player gives the track a new name and saves; it is killed right
// after its export took the library file's place, before the store recorded
// it.
void exportKilledBeforeItsRecord(StoreAgainstItsLibraryFile& t) {
    setenv("KV_PLAYER_KILL_POINTS", "after:LibraryExport::renamed:1", 1);
    kvtest::ChildProcess child({KV_PLAYER_WRITE_CHILD, t.folder(), "--track", "1", "--name",
                                "by the child", "--save", "yes"});
    unsetenv("KV_PLAYER_KILL_POINTS");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), -1) << "killed after the export's rename";
    ASSERT_NE(kvtest::readFile(t.xml()).find("by the child"), std::string::npos);
}

// The library file cut in the middle: it does not read.
void libraryFileCut(StoreAgainstItsLibraryFile& t) {
    const std::string text = kvtest::readFile(t.xml());
    ASSERT_TRUE(kvtest::writeFile(t.xml(), text.substr(0, text.size() / 2)));
}

// The library file of another library (its own persistent id, no mark)
// copied over this one's.
void anotherLibrarysFile(StoreAgainstItsLibraryFile& t) {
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

// A row: what happened to the library folder between the last opening and
// kv_player's (done by the player, a child player, SQLite's tools, a backup
// or sync tool, a text editor: any program a user runs), what kv_player's
// opening then says and keeps aside, and the track afterwards.
struct LibraryFileRow {
    const char* name;
    void (*happened)(StoreAgainstItsLibraryFile&);
    const char* said;       // part of what kv_player's opening says; null: nothing of the file
    const char* keptAside;  // part of the name of the library file kept aside; null: none
    Values after;           // the track then, in the store and in the library file
};
void PrintTo(const LibraryFileRow& row, std::ostream* os) {
    *os << row.name;
}

class StoreLibraryFile : public StoreAgainstItsLibraryFile,
                         public ::testing::WithParamInterface<LibraryFileRow> {};

TEST_P(StoreLibraryFile, TakesInWhatIsLaterKeepsAsideWhatItCannotAndSaysWhich) {
    const LibraryFileRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(row.happened(*this));
    const std::string before = kvtest::readFile(xml());

    const kvtest::PlayerProgramRun run = runPlayer("player.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    if (row.said) {
        EXPECT_NE(run.output.find(row.said), std::string::npos) << run.output;
    } else {
        EXPECT_EQ(run.output.find("library file"), std::string::npos) << run.output;
    }
    // Any library file kept aside is named "iTunes Music Library (...).xml".
    const std::string part = row.keptAside ? row.keptAside : "iTunes Music Library (";
    const std::vector<std::string> kept = keptAside(part);
    if (row.keptAside) {
        EXPECT_EQ(kept.size(), 1u) << run.output;
        for (const std::string& file : kept) {
            EXPECT_EQ(kvtest::readFile(file), before) << "kept as it was found";
            EXPECT_NE(run.output.find(file), std::string::npos) << "named: " << run.output;
        }
    } else {
        EXPECT_EQ(kept, std::vector<std::string>{}) << run.output;
    }
    EXPECT_EQ(inTheStore(), row.after);
    EXPECT_EQ(inTheLibraryFile(), row.after);

    // The next opening finds nothing more to take or keep aside.
    ::testing::internal::CaptureStderr();
    open().reset();
    const std::string saidAgain = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(saidAgain.find("library file"), std::string::npos) << saidAgain;
    EXPECT_EQ(keptAside(part).size(), kept.size()) << saidAgain;
    EXPECT_EQ(inTheStore(), row.after);
    EXPECT_EQ(inTheLibraryFile(), row.after);
}

Values with(Values v, const std::function<void(Values&)>& change) {
    change(v);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreLibraryFile,
    ::testing::Values(
        // A rebuilt store goes on with its history: the copy is older.
        LibraryFileRow{"rebuilt_after_damage_then_an_older_copy_put_back",
                       rebuiltAfterDamageThenAnOlderCopyPutBack, "is older than the library store",
                       "(not taken in, older ",
                       with(kFirst, [](Values& v) { v.comment = "the latest"; })},
        LibraryFileRow{"rebuilt_after_deletion_then_an_older_copy_put_back",
                       rebuiltAfterDeletionThenAnOlderCopyPutBack,
                       "is older than the library store", "(not taken in, older ",
                       with(kFirst, [](Values& v) { v.comment = "the latest"; })},
        LibraryFileRow{"rebuilt_from_an_older_copy_then_a_later_copy_put_back",
                       rebuiltFromAnOlderCopyThenALaterCopyPutBack,
                       "is older than the library store", "(not taken in, older ",
                       with(kFirst, [](Values& v) { v.comment = "edit 20"; })},
        // Hand edits are taken in whole, with the player's own keys.
        LibraryFileRow{
            "hand_edited_with_the_stores_mark", handEditedWithTheStoresMark,
            "was changed since the library store wrote it", nullptr,
            Values{"hand title", "hand comment", "Jazz", 3, 1999, 100, "Hand favourites"}},
        LibraryFileRow{
            "hand_edited_without_a_mark", handEditedWithoutAMark,
            "was changed since the library store wrote it", nullptr,
            Values{"hand title", "hand comment", "Jazz", 3, 1999, 100, "Hand favourites"}},
        // A newer library file: its emptied fields are taken as empty.
        LibraryFileRow{"newer_library_file_with_emptied_fields", newerLibraryFileWithEmptiedFields,
                       "was newer than the library store", nullptr,
                       Values{"song", "", "", 0, 0, 80, "Favourites"}},
        // The store's own export, in place before the store recorded it:
        // nothing to take, keep aside or say.
        LibraryFileRow{"export_killed_before_its_record", exportKilledBeforeItsRecord, nullptr,
                       nullptr, with(kFirst, [](Values& v) { v.name = "by the child"; })},
        // Files the store cannot take are kept aside, and named.
        LibraryFileRow{"library_file_cut", libraryFileCut, "cannot be read", "(unreadable ",
                       kFirst},
        LibraryFileRow{"another_librarys_file", anotherLibrarysFile, "of another library",
                       "(not taken in, another library ", kFirst}),
    [](const ::testing::TestParamInfo<LibraryFileRow>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kv::player
