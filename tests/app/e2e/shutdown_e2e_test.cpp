// The program closing while all of its long work runs at once, as a user
// ends it: KivoroApp runs as its own process, docked at the player; the test
// is the player, the user's file manager and the page's script (through the
// browser's page console).
//
// Under way when the program is ended: the library re-import a drop started
// (the player's library has grown since the last import), the library
// analysis, a cover-art repair and an apply of hundreds of tracks. The
// program must end within seconds with exit code 0, end no thread by force
// (the framework writes "killing thread by force" to standard error when it
// does), and leave every file the apply wrote with the rows an undo needs.
// A signal ends it so whichever one it is: a keyboard break (SIGINT), a
// logout or a system shutdown (SIGTERM), a closed terminal (SIGHUP); and
// the same signal sent again while it ends does not cut it short.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "library/db/matched_album_record.h"
#include "library/db/sqlite_db.h"
#include "platform/browser/console/console_client.h"
#include "platform/desktop_drop/desktop_drop.h"
#include "tests/app/e2e/program_with_player.h"
#include "tests/library/db/raw_sqlite.h"
#include "tests/platform/gnsdk/audio_fixtures.h"
#include "tests/platform/player/media_probe.h"
#include "tests/support/temp_home.h"
#include "tools/kv_page_script/cleanup_page_script.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::kAccountKey;
using xre::console::ConsoleLine;

// Identified albums waiting for the apply, and albums without cover art.
constexpr int kApplyAlbums = 20;
constexpr int kApplyTracksPerAlbum = 15;
constexpr int kCoverAlbums = 20;
constexpr int kCoverTracksPerAlbum = 10;
// Tracks the user adds to the player after the program's first import; the
// drop's re-import and the analysis read them all.
constexpr int kLaterTracks = 60000;
// The drop re-imports only when the last import is older than this.
constexpr auto kResyncInterval = 15s;

// How the user ends the program.
enum class Ending { kSignal, kPageClose, kPlayerQuits };

struct EndingCase {
    const char* name;
    Ending ending;
    int signal = 0;  // kSignal: the one sent
};
void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

// One value of the program's database, read beside it.
int sqliteCount(const std::string& dbPath, const std::string& sql) {
    return kvtest::RawSqlite(dbPath).count(sql);
}

class ShutdownUnderLoad : public kvtest::e2e::ProgramWithPlayer,
                          public ::testing::WithParamInterface<EndingCase> {
protected:
    std::string libraryFolder() const override { return home_.file("player"); }
    std::string consolePath() const { return home_.file("run/page-console"); }
    std::string database() const { return userDataFolder() + "/CleanupDB"; }
    std::string coverUrl() const { return service_->baseUrl() + "/art/cover.jpg"; }

    // The files to apply (on identified albums) and those to repair, with
    // no artwork, every one a copy of one small MP3.
    void makeLibrary() override {
        fs::create_directories(libraryFolder());
        std::string error;
        player_ = kv::player::StandInPlayer::open(libraryFolder(), &error);
        ASSERT_TRUE(player_) << error;
        music_ = gnsdktest::musicFile(31, "mp3", 64, 0, 0, 1.0);
        ASSERT_FALSE(music_.empty());
        std::vector<kv::player::NewTrack> tracks;
        const auto add = [&](const std::string& path, const std::string& album,
                             const std::string& artist, int number) {
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file(music_, path, fs::copy_options::overwrite_existing);
            kv::player::NewTrack t;
            t.location = path;
            t.name = "Track " + std::to_string(number);
            t.artist = artist;
            t.album = album;
            t.trackNumber = number;
            tracks.push_back(t);
        };
        for (int a = 0; a < kApplyAlbums; ++a)
            for (int t = 1; t <= kApplyTracksPerAlbum; ++t) {
                const std::string path = home_.file("music/apply/" + std::to_string(a) + "/" +
                                                    std::to_string(t) + ".mp3");
                add(path, "messy album " + std::to_string(a), "unknown artist", t);
                applyFiles_[a].push_back(path);
            }
        for (int a = 0; a < kCoverAlbums; ++a)
            for (int t = 1; t <= kCoverTracksPerAlbum; ++t) {
                const std::string path = home_.file("music/covers/" + std::to_string(a) + "/" +
                                                    std::to_string(t) + ".mp3");
                add(path, "Bare Album " + std::to_string(a), "Bare Artist " + std::to_string(a),
                    t);
                coverFiles_.push_back(path);
            }
        player_->addTracks(tracks);
    }

    void startService() override {
        ProgramWithPlayer::startService();
        if (HasFatalFailure()) return;
        const std::string www = home_.file("www");
        fs::create_directories(www + "/art");
        ASSERT_TRUE(kvtest::makeJpeg(www + "/art/cover.jpg", "blue"));
        service_->setFileFolder(www);
        setenv("KV_PLAYER_DIR", libraryFolder().c_str(), 1);
        setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
    }

    void TearDown() override {
        ProgramWithPlayer::TearDown();
        unsetenv("KV_PLAYER_DIR");
        unsetenv("KV_PAGE_CONSOLE");
    }

    // What an earlier run left in the database: the identified albums of
    // the files to apply, as the clean-up stores them.
    void storeIdentifiedAlbums() {
        SQLiteDB db{juce::String(database())};
        for (int a = 0; a < kApplyAlbums; ++a) {
            MatchedAlbumRecord album;
            album.album.set("AlbumTitle", "Clean Album " + juce::String(a));
            album.album.set("AlbumArtist", "Clean Artist " + juce::String(a));
            album.album.set("TrackCount", juce::String(kApplyTracksPerAlbum));
            album.album.set("matchId", juce::String(a + 1));
            album.album.set("confidence", "100");
            for (int t = 0; t < kApplyTracksPerAlbum; ++t) {
                juce::StringPairArray track;
                track.set("Filename", juce::String(applyFiles_[a][t]));
                track.set("TrackTitle", "Clean Title " + juce::String(t + 1));
                track.set("TrackArtist", "Clean Artist " + juce::String(a));
                track.set("AlbumTitle", "Clean Album " + juce::String(a));
                track.set("AlbumArtist", "Clean Artist " + juce::String(a));
                track.set("TrackNumber", juce::String(t + 1));
                track.set("Year", "2001");
                album.tracks.push_back(track);
            }
            ASSERT_EQ(db.writeAlbumInfo(album), SQLiteDB::kDone);
        }
    }

    // The page's messages named `name` since the console connected.
    std::vector<ConsoleLine> replies(xre::console::ConsoleClient& console,
                                     const std::string& name) {
        std::vector<ConsoleLine> out;
        for (const ConsoleLine& line : console.lines())
            if (line.kind == "reply" && line.fields.size() >= 2 && line.fields[0] == name)
                out.push_back(line);
        return out;
    }
    // Waits for a page message that `accept` takes (name, payload).
    bool waitForReply(xre::console::ConsoleClient& console,
                      const std::function<bool(const std::string&, const std::string&)>& accept,
                      std::chrono::milliseconds limit) {
        return console
            .waitFor(
                [&](const ConsoleLine& l) {
                    return l.kind == "reply" && l.fields.size() >= 2 &&
                           accept(l.fields[0], l.fields[1]);
                },
                limit)
            .has_value();
    }
    // Drops the file on the program's window until the page takes the drop
    // (a drop before the page changed is ignored without a word).
    bool drop(xre::console::ConsoleClient& console, const std::string& file) {
        desktopdrop::DropTarget window;
        window.pid = program_->pid();
        window.name = "Kivoro";
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::int64_t since = console.lines().empty() ? 0 : console.lines().back().seq;
            if (!desktopdrop::dropFiles(window, {file}, 30s).accepted()) return false;
            if (console.waitFor(
                    [](const ConsoleLine& l) {
                        return l.kind == "reply" && !l.fields.empty() &&
                               l.fields[0] == "DragDropInProcess";
                    },
                    2s, since))
                return true;
        }
        return false;
    }

    void end(xre::console::ConsoleClient& console) {
        switch (GetParam().ending) {
            case Ending::kSignal:
                ::kill(program_->pid(), GetParam().signal);
                // Asked again once it has begun to end (its window is hidden
                // first, and may be gone already), as a session that grows
                // impatient does.
                EXPECT_TRUE(kvtest::waitUntil(
                    [&] {
                        const desktop::DesktopWindow window = programWindow();
                        return window.className.empty() ||
                               window.state == desktop::ShowState::kHidden;
                    },
                    15s, idling()))
                    << "the program did not begin to end";
                ::kill(program_->pid(), GetParam().signal);
                break;
            case Ending::kPageClose:
                console.send("onClose", "");
                break;
            case Ending::kPlayerQuits:
                EXPECT_EQ(host_->prepareToQuit(), vpi::kNoErr);
                EXPECT_EQ(host_->cleanup(), vpi::kNoErr);
                break;
        }
    }

    std::string music_;
    std::map<int, std::vector<std::string>> applyFiles_;
    std::vector<std::string> coverFiles_;
};

TEST_P(ShutdownUnderLoad, EndsWithinSecondsKillsNoThreadAndKeepsEveryUndo) {
    std::map<std::string, std::string> before;
    for (const auto& [album, files] : applyFiles_)
        for (const std::string& file : files) before[file] = kvtest::readFile(file);
    storeIdentifiedAlbums();
    if (HasFatalFailure()) return;

    startDocked(home_.file("stderr.txt"));
    if (HasFatalFailure()) return;
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    pagescript::CleanupPageScript page(console, 120s);
    ASSERT_TRUE(page.waitForStartPage()) << page.error() << program_->log();

    // The first import; the identified albums come back once the user has
    // entered the account key.
    const int known = kApplyAlbums * kApplyTracksPerAlbum + kCoverAlbums * kCoverTracksPerAlbum;
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            return sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 0") >=
                   known;
        },
        60s, idling()))
        << program_->log();
    const auto imported = std::chrono::steady_clock::now();
    ASSERT_TRUE(page.navigate("cleanUp")) << page.error();
    ASSERT_TRUE(page.setPreferences({{"serialNumber", kAccountKey}})) << page.error();
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return page.shownAlbums().size() == static_cast<size_t>(kApplyAlbums); }, 60s,
        idling()))
        << program_->log();

    // The user adds many tracks to the player; a file of theirs dropped
    // after the import has aged makes the program import the library again.
    std::vector<kv::player::NewTrack> later(kLaterTracks);
    for (int i = 0; i < kLaterTracks; ++i) {
        later[i].location = home_.file("music/later/" + std::to_string(i) + ".mp3");
        later[i].name = "Later " + std::to_string(i);
        later[i].artist = "Later Artist " + std::to_string(i % 50);
        later[i].album = "Later Album " + std::to_string(i % 500);
    }
    const std::string dropped = later.back().location;
    fs::create_directories(fs::path(dropped).parent_path());
    fs::copy_file(music_, dropped);
    player_->addTracks(later);
    ASSERT_TRUE(kvtest::waitUntil(
        [&] { return std::chrono::steady_clock::now() - imported > kResyncInterval + 1s; }, 60s,
        idling()));
    ASSERT_TRUE(drop(console, dropped)) << program_->log();
    ASSERT_TRUE(waitForReply(
        console, [](const std::string& name, const std::string&) { return name == "resyncingDatabase"; },
        60s))
        << program_->log();
    // Under way: its rows go past those of the first import.
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            return sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 0") >
                   known;
        },
        60s, idling()))
        << program_->log();

    // The analysis, reading the grown library.
    console.send("onStartAnalyzing", "");
    ASSERT_TRUE(waitForReply(
        console,
        [](const std::string& name, const std::string& payload) {
            return name == "analyzing" &&
                   pagescript::analyzerCounts(payload)["numberOfTracksInCollection"] > kLaterTracks;
        },
        60s))
        << program_->log();

    // A cover repair of the albums without art, then the apply of every
    // identified track.
    std::vector<pagescript::CoverChoice> albums;
    for (int a = 0; a < kCoverAlbums; ++a)
        albums.push_back({"bare-" + std::to_string(a), "Bare Album " + std::to_string(a),
                          "Bare Artist " + std::to_string(a), "Bare Artist " + std::to_string(a),
                          coverUrl()});
    console.send("onApplyCoverArt", pagescript::coverArtPayload(albums));
    ASSERT_TRUE(waitForReply(
        console, [](const std::string& name, const std::string&) { return name == "tracksArtSaved"; },
        60s))
        << program_->log();
    std::vector<pagescript::TrackChoice> choices;
    for (const auto& [album, files] : applyFiles_)
        for (const std::string& file : files) choices.push_back({file, file, ""});
    console.send("onApply", pagescript::tracksPayload(choices));
    ASSERT_TRUE(kvtest::waitUntil([&] { return replies(console, "tracksSaved").size() >= 5; },
                                  60s, idling()))
        << program_->log();

    // The user ends the program.
    const auto ending = std::chrono::steady_clock::now();
    end(console);
    const int code = program_->waitForExit(60s);
    const auto took = std::chrono::steady_clock::now() - ending;
    const std::string log = program_->log();
    EXPECT_EQ(code, 0) << log;
    EXPECT_LT(took, 15s) << log;
    EXPECT_EQ(kvtest::readFile(home_.file("stderr.txt")).find("killing thread by force"),
              std::string::npos)
        << kvtest::readFile(home_.file("stderr.txt"));
    EXPECT_NE(log.find("CKivoroPageMain::~CKivoroPageMain: the end"), std::string::npos);
    if (GetParam().signal == SIGTERM || GetParam().signal == SIGHUP) {
        const std::string name = GetParam().signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_NE(log.find("KivoroApplication::endBySignal: " + name + ": ending in order"),
                  std::string::npos)
            << log;
    }

    // Every piece of work was under way when the program was ended.
    EXPECT_NE(log.find("CKivoroItunesImporter::run: import stopped by request"), std::string::npos)
        << "the re-import ended before the program did";
    EXPECT_LT(sqliteCount(database(), "SELECT count(*) FROM track_info WHERE state = 0"),
              known + kLaterTracks);
    const auto counts = pagescript::analyzerCounts(replies(console, "analyzing").back().fields[1]);
    EXPECT_LT(counts.at("numberOfTracksAnalyzed"), counts.at("numberOfTracksInCollection"))
        << "the analysis ended before the program did";
    const size_t covered = replies(console, "tracksArtSaved").size();
    EXPECT_LT(covered, coverFiles_.size()) << "the cover repair ended before the program did";
    const auto saved = replies(console, "tracksSaved");
    EXPECT_LT(saved.size(), choices.size()) << "the apply ended before the program did";

    // No undo lost: every file the apply wrote has the imported values and
    // the applied ones.
    size_t written = 0;
    for (const auto& [file, bytes] : before) {
        if (kvtest::readFile(file) == bytes) continue;
        SCOPED_TRACE(file);
        ++written;
        const std::string trackOf =
            "SELECT count(*) FROM track_info WHERE trackId = (SELECT id FROM track WHERE Filename "
            "= " +
            kvtest::sqlText(file) + ") AND state = ";
        EXPECT_EQ(sqliteCount(database(), trackOf + "0"), 1) << "the undo record";
        EXPECT_EQ(sqliteCount(database(), trackOf + "1"), 1) << "the applied values";
    }
    EXPECT_GE(written, saved.size()) << "a reported track was not written";
}

INSTANTIATE_TEST_SUITE_P(Endings, ShutdownUnderLoad,
                         ::testing::Values(EndingCase{"KeyboardBreak", Ending::kSignal, SIGINT},
                                           EndingCase{"Terminate", Ending::kSignal, SIGTERM},
                                           EndingCase{"HangUp", Ending::kSignal, SIGHUP},
                                           EndingCase{"PageClose", Ending::kPageClose},
                                           EndingCase{"PlayerQuits", Ending::kPlayerQuits}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
