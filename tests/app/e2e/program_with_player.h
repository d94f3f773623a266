#pragma once
// The whole program with its real parts, as a test fixture: KivoroApp runs
// as its own process; the test is the player (the plug-in host loading the
// real iKivoro, the player's window in the player's window system,
// published on the shared desktop, its message loop, the player's library)
// and runs the loopback web service that the program finds through its
// settings. A test derived from it may bring its own library and service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/player/plugin_host/visual_plugin_host.h"
#include "platform/player/stand_in_player.h"
#include "platform/service/stand_in_service.h"
#include "platform/win/desktop/desktop_windows.h"
#include "tests/app/e2e/program_process.h"
#include "tests/support/temp_home.h"

namespace kvtest::e2e {

constexpr const char* kAccountKey = "KEY-0001";
// The player's window; the program docks at its right edge.
const playerwin::WindowRect kPlayerRect{100, 50, 600, 500};

// One library track as the test gives it to the player and expects it in
// the database: file, title, artist, album, genre.
using TrackValues = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// The desktop file that every test of the process shares (the player's
// window system chooses it once, at its first use).
const std::string& processDesktopFile();

std::string xmlEscape(const std::string& text);

class ProgramWithPlayer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string logPath() const;
    std::string userDataFolder() const { return home_.file("home/.local/share/KivoroWorks"); }
    virtual std::string libraryFolder() const { return home_.file("home/My Music/iTunes"); }

    // The player's library in its usual folder, where the program looks.
    virtual void makeLibrary();
    virtual void startService();
    // The program reaches the service through its settings, as it reaches
    // the real one; the account key is the one the user entered earlier.
    void writeUserSettings();

    // The program's window on the shared desktop.
    desktop::DesktopWindow programWindow();
    // While waiting, the player sends its idle message and runs its message
    // loop (the plug-in's timer and posted calls, the desktop's changes to
    // the player's window), as the player does.
    std::function<void()> idling();
    // The program's window at the player's right edge, 5 pixels lower and
    // 10 shorter.
    bool dockedBeside(const playerwin::WindowRect& player);
    // Starts the program, loads the plug-in and waits until the program is
    // connected and docked; a test failure says why when it is not. The
    // program's standard error goes to stderrPath when one is given.
    void startDocked(const std::string& stderrPath = std::string());

    kvtest::TempHome home_;
    std::vector<TrackValues> library_;
    std::shared_ptr<kv::player::StandInPlayer> player_;  // the player's side of it
    std::unique_ptr<kvservice::StandInService> service_;
    std::unique_ptr<desktop::StandInDesktop> desktop_;
    std::unique_ptr<player::VisualPluginHost> host_;
    playerwin::WindowId playerWindow_ = 0;
    std::unique_ptr<kvtest::ProgramProcess> program_;
};

}  // namespace kvtest::e2e
