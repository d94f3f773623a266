// The whole program with its real parts: KivoroApp runs as its own process;
// this test is the player (the plug-in host loading the real iKivoro, the
// player's window in the player's window system, published on the shared
// desktop, its message loop, the player's library) and runs the loopback web
// service that the program finds through its settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/net/request_signature.h"
#include "platform/player/com_runtime.h"
#include "platform/player/com_text.h"
#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/player/stand_in_player.h"
#include "platform/service/stand_in_service.h"
#include "platform/win/desktop/desktop_windows.h"
#include "platform/win/registry.h"
#include "tests/app/e2e/program_process.h"
#include "tests/app/e2e/program_with_player.h"
#include "tests/platform/player/com_thread.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::e2e::kAccountKey;
using kvtest::e2e::kPlayerRect;
using kvtest::e2e::ProgramWithPlayer;
using kvtest::e2e::TrackValues;

// The track rows the importer wrote as the undo record (state 0).
std::vector<TrackValues> undoRows(const std::string& dbPath) {
    std::vector<TrackValues> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT t.Filename, i.TrackTitle, i.TrackArtist, i.AlbumTitle, i.Genre FROM track t "
        "JOIN track_info i ON i.trackId = t.id WHERE i.state = 0 ORDER BY t.Filename";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(stmt, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.emplace_back(text(0), text(1), text(2), text(3), text(4));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

TEST_F(ProgramWithPlayer, ConnectsDocksLogsInImportsReportsPlaysAndEndsWithThePlayer) {
    // Connected and docked at the player's right edge; the first z-order
    // request brings the program to the front with the player right behind it.
    startDocked();
    if (HasFatalFailure()) return;
    const desktop::WindowRect docked = programWindow().rect;
    EXPECT_GT(docked.width, 0);
    EXPECT_LE(docked.x + docked.width, 1280);
    EXPECT_LE(docked.y + docked.height, 1024);
    ASSERT_TRUE(kvtest::waitUntil(
        [&] {
            const auto windows = desktop_->windows();
            return windows.size() >= 2 && windows[0].className == "KivoroParent" &&
                   windows[1].id == playerWindow_;
        },
        10s, idling()))
        << program_->log();

    // Logged in with the stored key; the service's start page follows.
    ASSERT_TRUE(program_->waitForLog("CKivoroPageMain::navigate: http://127.0.0.1:" +
                                         std::to_string(service_->port()) + "/html/kivoro.html",
                                     30s, idling()))
        << program_->log();
    EXPECT_TRUE(service_->hasSession(kAccountKey));
    EXPECT_FALSE(program_->logHas("/html/noconnection_"));

    // The library import: the undo record holds every track of the player.
    const std::string database = userDataFolder() + "/CleanupDB";
    ASSERT_TRUE(kvtest::waitUntil([&] { return undoRows(database).size() >= library_.size(); }, 60s,
                                  idling()))
        << program_->log();
    EXPECT_EQ(undoRows(database), library_);

    // The user drags the player's border three times before the player's
    // loop turns again: the plug-in reports only the newest rectangle, at
    // its next tick, and the program follows it.
    //
    // After each of the program's z-order requests ("appBroughtToFront",
    // sent at docking and when its page has loaded) the plug-in takes the
    // next change within 2 s for the echo of the program's own restacking
    // and holds it back. The user lets that time pass; should the page have
    // loaded later than that, the first drag is held back and the user's
    // second drag is followed.
    const std::vector<playerwin::WindowRect> drag{
        {110, 60, 600, 500}, {120, 70, 610, 500}, {130, 80, 620, 490}};
    const auto idleFor = [&](std::chrono::milliseconds span) {
        for (auto until = std::chrono::steady_clock::now() + span;
             std::chrono::steady_clock::now() < until;)
            idling()();
    };
    idleFor(2100ms);
    std::vector<desktop::WindowRect> programSeen;
    bool followed = false;
    int drags = 0;
    for (; drags < 2 && !followed; ++drags) {
        if (drags > 0) idleFor(2100ms);
        const desktop::WindowRect before = programWindow().rect;
        playerwin::WindowRect last;
        for (auto rect : drag) {
            rect.y += drags * 10;
            ASSERT_TRUE(host_->resizePlayerWindow(rect));
            last = rect;
        }
        // Nothing is reported before the plug-in's timer, which only the
        // player's loop runs.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(programWindow().rect, before) << "a change was reported before the tick";
        followed = kvtest::waitUntil(
            [&] {
                const auto r = programWindow().rect;
                if (programSeen.empty() || !(programSeen.back() == r)) programSeen.push_back(r);
                return dockedBeside(last);
            },
            10s, idling());
    }
    RecordProperty("player_drags_until_followed", drags);
    ASSERT_TRUE(followed) << kvtest::readFile(kvtest::e2e::processDesktopFile()) << program_->log();
    // The superseded rectangles were never reported: the program was never
    // docked beside them.
    for (const auto& seen : programSeen)
        for (std::size_t i = 0; i + 1 < drag.size(); ++i)
            EXPECT_NE(seen.x, drag[i].x + drag[i].width) << "docked beside a superseded rectangle";
    // The player's own window procedure still saw every change.
    EXPECT_GE(host_->windows().positionsSeen(playerWindow_).size(), drag.size());

    // The user plays a track: the player plays it and the plug-in reports
    // it; the program asks the player what plays and reports the play.
    const auto& [file, title, artist, album, genre] = library_[4];
    kv::player::installComServer(player_);
    {
        kvtest::ComThread com;
        auto app = kvtest::connectToPlayer();
        ASSERT_TRUE(app);
        ASSERT_EQ(app->PlayFile(kv::player::ComText::fromUtf8(file)), kv::player::kS_OK);
    }
    kv::player::installComServer(nullptr);
    const auto utf16 = [](const std::string& s) { return kv::player::utf8ToUtf16(s); };
    EXPECT_EQ(host_->play({utf16(title), utf16(file), utf16(artist), utf16(album), utf16(genre)}),
              vpi::kNoErr);
    ASSERT_TRUE(kvtest::waitUntil([&] { return !service_->callsOf("Kivoro.logSongPlay").empty(); },
                                  30s, idling()))
        << program_->log();
    for (const auto& call : service_->calls()) {
        if (call.method != "Kivoro.logSongPlay") continue;
        EXPECT_EQ(call.params.at("song_name"), title);
        EXPECT_EQ(call.params.at("artist_name"), artist);
        EXPECT_EQ(call.params.at("album_name"), album);
        EXPECT_EQ(call.params.at("genre_name"), genre);
        EXPECT_EQ(call.params.at("kivoro_id"), kAccountKey);
    }

    // The player quits: the plug-in says goodbye, the program hides its
    // window and ends in order.
    EXPECT_EQ(host_->prepareToQuit(), vpi::kNoErr);
    EXPECT_EQ(host_->cleanup(), vpi::kNoErr);
    const int code = program_->waitForExit(60s);
    const std::string log = kvtest::readFile(logPath());
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("CKivoroApp::handlePlayerGoodbye: player iTunes disconnected"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CKivoroPageMain::~CKivoroPageMain: the end"), std::string::npos) << log;
    EXPECT_EQ(kvtest::readFile(home_.file("boxes.txt")), "");
    if (std::getenv("KV_E2E_SHOW_LOG")) std::fprintf(stderr, "%s", log.c_str());
}

}  // namespace

namespace {

// A service that takes the login and never answers must not hold the
// program's end: shutdown ends the running request and the login thread
// stops at once.
TEST_F(ProgramWithPlayer, AKeyboardBreakEndsTheProgramWhileTheServiceHoldsTheLogin) {
    service_->holdAnswers(true);
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt")));
    ASSERT_TRUE(program_->waitForLog("CKivoroApp::initialise: initialization complete", 60s))
        << program_->log();
    ASSERT_TRUE(kvtest::waitUntil([&] { return service_->heldRequests() > 0; }, 30s))
        << program_->log();
    ::kill(program_->pid(), SIGINT);
    const int code = program_->waitForExit(60s);
    service_->holdAnswers(false);
    const std::string log = kvtest::readFile(logPath());
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos) << log;
    EXPECT_NE(log.find("CKivoroPageMain::~CKivoroPageMain: the end"), std::string::npos) << log;
}

}  // namespace
