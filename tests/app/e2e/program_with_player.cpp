#include "tests/app/e2e/program_with_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/net/request_signature.h"
#include "platform/win/registry.h"

namespace kvtest::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

}  // namespace

const std::string& processDesktopFile() {
    return ProcessDesktop::file();
}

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

void ProgramWithPlayer::SetUp() {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    ::mkdir(home_.file("run").c_str(), 0700);  // the runtime folder, if not there yet
    fs::create_directories(home_.file("install"));
    // What the two installers wrote: ours (the install folder) and the
    // player's (its program's registration).
    ASSERT_TRUE(win::registry_set_string(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings",
                                         "Path", home_.file("install")));
    const std::string playerProgram = home_.file("install/player");
    ASSERT_TRUE(kvtest::writeFile(playerProgram, "#!/bin/sh\nexit 0\n"));
    fs::permissions(playerProgram, fs::perms::owner_all);
    ASSERT_TRUE(win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe", "", playerProgram));
    setenv("KV_MESSAGE_BOX_FILE", home_.file("boxes.txt").c_str(), 1);
    // A desktop without the windows of an earlier test.
    ASSERT_FALSE(processDesktopFile().empty()) << "no folder for the desktop file";
    std::error_code ec;
    fs::remove(processDesktopFile(), ec);
    setenv("KV_DESKTOP_FILE", processDesktopFile().c_str(), 1);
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
    desktop_ = std::make_unique<desktop::StandInDesktop>(processDesktopFile());
    ASSERT_EQ(desktop_->findWindow("iTunes", "iTunes"), playerWindow_)
        << "the player's window is not on the program's desktop file";
    program_ = std::make_unique<kvtest::ProgramProcess>(KV_KIVOROAPP, logPath());
}

void ProgramWithPlayer::TearDown() {
    program_.reset();
    host_.reset();
    if (service_) service_->stop();
    unsetenv("KV_MESSAGE_BOX_FILE");
    unsetenv("KV_DESKTOP_FILE");
}

std::string ProgramWithPlayer::logPath() const {
    return fs::path(home_.path()) / "home/.local/state/common-appdata/KivoroWorks/Kivoro.log";
}

void ProgramWithPlayer::makeLibrary() {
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

void ProgramWithPlayer::startService() {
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

void ProgramWithPlayer::writeUserSettings() {
    const std::string host = "127.0.0.1";
    const std::string port = std::to_string(service_->port());
    const std::map<std::string, std::string> values{
        {"UrlHost", host + ":" + port}, {"PathMain", "/html/kivoro.html"}, {"ServerHost", host},
        {"ServerPort", port},           {"ServerUri", "/client"},          {"Serial", kAccountKey}};
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (const auto& [name, value] : values)
        xml += "  <VALUE name=\"" + name + "\" val=\"" + xmlEscape(value) + "\"/>\n";
    xml += "</PROPERTIES>\n";
    fs::create_directories(userDataFolder());
    ASSERT_TRUE(kvtest::writeFile(userDataFolder() + "/KivoroAppSettings.xml", xml));
}

desktop::DesktopWindow ProgramWithPlayer::programWindow() {
    for (const auto& w : desktop_->windows())
        if (w.className == "KivoroParent") return w;
    return {};
}

std::function<void()> ProgramWithPlayer::idling() {
    return [this] {
        host_->idle();
        host_->runMessages(20);
    };
}

bool ProgramWithPlayer::dockedBeside(const playerwin::WindowRect& player) {
    const auto r = programWindow().rect;
    return r.x == player.x + player.width && r.y == player.y + 5 && r.height == player.height - 10;
}

void ProgramWithPlayer::startDocked(const std::string& stderrPath) {
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt"),
                                stderrPath));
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
    // the player's window and reports it at its first look after hello.
    ASSERT_TRUE(kvtest::waitUntil([&] { return dockedBeside(kPlayerRect); }, 30s, idling()))
        << kvtest::readFile(processDesktopFile()) << program_->log();
}

}  // namespace kvtest::e2e
