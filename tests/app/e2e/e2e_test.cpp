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
#include "tests/platform/player/com_thread.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAccountKey = "KEY-0001";
// The player's window; the program docks at its right edge.
const playerwin::WindowRect kPlayerRect{100, 50, 600, 500};

// The temporary folder the process started with, before any test's home.
const fs::path gStartTemp = [] {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}();

// The player's window system chooses its desktop file once, when the host
// first uses it; every test of the process shares that file, in a folder
// made once (beside the tests' own homes, which come and go) and removed at
// the end.
class ProcessDesktop {
public:
    static const std::string& file() {
        static ProcessDesktop desktop;
        return desktop.file_;
    }

private:
    ProcessDesktop() {
        std::string folder = (gStartTemp / "kv-e2e-desktop-XXXXXX").string();
        if (::mkdtemp(folder.data())) {
            folder_ = folder;
            file_ = folder + "/desktop.txt";
        }
    }
    ~ProcessDesktop() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    std::string folder_, file_;
};

// One library track as the test gives it to the player and expects it in
// the database: file, title, artist, album, genre.
using TrackValues = std::tuple<std::string, std::string, std::string, std::string, std::string>;

std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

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

class ProgramWithPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
        ::mkdir(home_.file("run").c_str(), 0700);  // the runtime folder, if not there yet
        fs::create_directories(home_.file("install"));
        // What the two installers wrote: ours (the install folder) and the
        // player's (its program's registration).
        ASSERT_TRUE(win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                                             "Software\\KivoroWorks\\Settings", "Path",
                                             home_.file("install")));
        const std::string playerProgram = home_.file("install/player");
        ASSERT_TRUE(kvtest::writeFile(playerProgram, "#!/bin/sh\nexit 0\n"));
        fs::permissions(playerProgram, fs::perms::owner_all);
        ASSERT_TRUE(win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe", "",
            playerProgram));
        setenv("KV_MESSAGE_BOX_FILE", home_.file("boxes.txt").c_str(), 1);
        // A desktop without the windows of an earlier test.
        ASSERT_FALSE(ProcessDesktop::file().empty()) << "no folder for the desktop file";
        std::error_code ec;
        fs::remove(ProcessDesktop::file(), ec);
        setenv("KV_DESKTOP_FILE", ProcessDesktop::file().c_str(), 1);
        unsetenv("KIVORO_USE_DEV_XRE");
        unsetenv("KV_PLAYER_DIR");

        makeLibrary();
        startService();
        writeUserSettings();
        // The host comes after KV_DESKTOP_FILE, for a first use of the
        // window system.
        host_ = std::make_unique<player::VisualPluginHost>();
        playerWindow_ = host_->createPlayerWindow(kPlayerRect);
        ASSERT_NE(playerWindow_, 0u);
        // What the program sees: the desktop file, read on its own.
        desktop_ = std::make_unique<desktop::StandInDesktop>(ProcessDesktop::file());
        ASSERT_EQ(desktop_->findWindow("iTunes", "iTunes"), playerWindow_)
            << "the player's window is not on the program's desktop file";
        program_ = std::make_unique<kvtest::ProgramProcess>(KV_KIVOROAPP, logPath());
    }
    void TearDown() override {
        program_.reset();
        host_.reset();
        if (service_) service_->stop();
        unsetenv("KV_MESSAGE_BOX_FILE");
        unsetenv("KV_DESKTOP_FILE");
    }

    std::string logPath() const {
        return fs::path(home_.path()) / "home/.local/state/common-appdata/KivoroWorks/Kivoro.log";
    }
    std::string userDataFolder() const { return home_.file("home/.local/share/KivoroWorks"); }
    std::string libraryFolder() const { return home_.file("home/My Music/iTunes"); }

    // The player's library in its usual folder, where the program looks.
    void makeLibrary() {
        fs::create_directories(libraryFolder());
        std::string error;
        player_ = kv::player::StandInPlayer::open(libraryFolder(), &error);
        ASSERT_TRUE(player_) << error;
        std::vector<kv::player::NewTrack> tracks;
        for (int i = 1; i <= 24; ++i) {
            kv::player::NewTrack t;
            t.location = home_.file("music/track" + std::to_string(100 + i) + ".mp3");
            t.name = "Song " + std::to_string(i);
            t.artist = i % 3 == 0 ? "Ann & Bo" : "Ci\xC3\xA9la";
            t.album = "Album " + std::to_string(i % 4);
            t.genre = i % 2 ? "Rock" : "Jazz";
            tracks.push_back(t);
            library_.emplace_back(t.location, *t.name, *t.artist, *t.album, *t.genre);
        }
        player_->addTracks(tracks);
        std::sort(library_.begin(), library_.end());
    }

    void startService() {
        kvservice::StandInService::Options options;
        options.signer = kvnet::signRequest;
        service_ = std::make_unique<kvservice::StandInService>(options);
        service_->addValidKey(kAccountKey);
        service_->setShouldUpload(false);
        service_->setPage("/html/kivoro.html", "text/html",
                          "<html><body>Kivorina start page</body></html>");
        std::string error;
        ASSERT_TRUE(service_->start(&error)) << error;
    }

    // The program reaches the service through its settings, as it reaches
    // the real one; the account key is the one the user entered earlier.
    void writeUserSettings() {
        const std::string host = "127.0.0.1";
        const std::string port = std::to_string(service_->port());
        const std::map<std::string, std::string> values{
            {"UrlHost", host + ":" + port}, {"PathMain", "/html/kivoro.html"},
            {"ServerHost", host},           {"ServerPort", port},
            {"ServerUri", "/client"},       {"Serial", kAccountKey}};
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
        for (const auto& [name, value] : values)
            xml += "  <VALUE name=\"" + name + "\" val=\"" + xmlEscape(value) + "\"/>\n";
        xml += "</PROPERTIES>\n";
        fs::create_directories(userDataFolder());
        ASSERT_TRUE(kvtest::writeFile(userDataFolder() + "/KivoroAppSettings.xml", xml));
    }

    // The program's window on the shared desktop, and the windows top first.
    desktop::DesktopWindow programWindow() {
        for (const auto& w : desktop_->windows())
            if (w.className == "KivoroParent") return w;
        return {};
    }

    // While waiting, the player sends its idle message and runs its message
    // loop (the plug-in's timer and posted calls, the desktop's changes to
    // the player's window), as the player does.
    std::function<void()> idling() {
        return [this] {
            host_->idle();
            host_->runMessages(20);
        };
    }

    // The program's window at the player's right edge, 5 pixels lower and
    // 10 shorter.
    bool dockedBeside(const playerwin::WindowRect& player) {
        const auto r = programWindow().rect;
        return r.x == player.x + player.width && r.y == player.y + 5 &&
               r.height == player.height - 10;
    }

    kvtest::TempHome home_;
    std::vector<TrackValues> library_;
    std::shared_ptr<kv::player::StandInPlayer> player_;  // the player's side of it
    std::unique_ptr<kvservice::StandInService> service_;
    std::unique_ptr<desktop::StandInDesktop> desktop_;
    std::unique_ptr<player::VisualPluginHost> host_;
    playerwin::WindowId playerWindow_ = 0;
    std::unique_ptr<kvtest::ProgramProcess> program_;
};

TEST_F(ProgramWithPlayer, ConnectsDocksLogsInImportsReportsPlaysAndEndsWithThePlayer) {
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt")));
    ASSERT_TRUE(program_->waitForLog("CKivoroApp::initialise: initialization complete", 60s))
        << program_->log();

    // The player starts with the plug-in; the plug-in finds the program's
    // pipe and says hello.
    ASSERT_TRUE(host_->load(IKIVORO_PATH)) << host_->error();
    ASSERT_EQ(host_->init(), vpi::kNoErr);
    ASSERT_TRUE(program_->waitForLog("CKivoroApp::handlePlayerHello: player iTunes connected", 30s,
                                     idling()))
        << program_->log();

    // Docked at the player's right edge, on the screen: the plug-in hooks
    // the player's window and reports it at its first look after hello. The
    // first z-order request brings the program to the front with the player
    // right behind it.
    ASSERT_TRUE(kvtest::waitUntil([&] { return dockedBeside(kPlayerRect); }, 30s, idling()))
        << kvtest::readFile(ProcessDesktop::file()) << program_->log();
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
    ASSERT_TRUE(followed) << kvtest::readFile(ProcessDesktop::file()) << program_->log();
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
