// KivoroApp started straight from the build on a fresh system: nothing but a
// fresh home, and the player that its own installer registered (kv_player
// --install). The program finds every folder it needs by the platform's
// defaults.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/registry.h"
#include "tests/app/e2e/fresh_system.h"
#include "tests/app/e2e/program_process.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FreshStart, LogSettingsAndPreferencesGoToTheXdgFolders) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    kvtest::TempHome temp;
    const std::string home = temp.file("home");
    // The player's installer registered the player; ours wrote nothing.
    ASSERT_EQ(kvtest::prepareFreshSystem(temp), "");
    ASSERT_EQ(win::registry_file_path(), home + "/.config/kivoro/registry.txt");
    EXPECT_TRUE(fs::is_directory(home + "/My Music/iTunes"));
    // A message box would wait for a user; the stand-in writes it down here.
    setenv("KV_MESSAGE_BOX_FILE", temp.file("boxes.txt").c_str(), 1);

    const std::string log = home + "/.local/state/common-appdata/KivoroWorks/Kivoro.log";
    kvtest::ProgramProcess program(KV_KIVOROAPP, log);
    ASSERT_TRUE(program.start({"-d", "--no-update", "--no-itunes"}, temp.file("stdout.txt")));
    ASSERT_TRUE(program.waitForLog("CKivoroApp::initialise: initialization complete", 60s))
        << kvtest::readFile(temp.file("stdout.txt"));
    ::kill(program.pid(), SIGINT);
    EXPECT_EQ(program.waitForExit(60s), 0) << program.log();
    unsetenv("KV_MESSAGE_BOX_FILE");

    // What only our installer writes is named as missing, not guessed.
    EXPECT_TRUE(
        program.logHas("CKivoroApp::initialise: no install folder (registry value "
                       "HKLM\\Software\\KivoroWorks\\Settings\\Path)"))
        << program.log();
    // Settings and preferences in the user's application data.
    const std::string settings = home + "/.local/share/KivoroWorks/KivoroAppSettings.xml";
    const std::string text = kvtest::readFile(settings);
    EXPECT_NE(text.find("name=\"UrlHost\""), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"ServerPort\" val=\"443\""), std::string::npos) << text;
    const std::string prefs =
        kvtest::readFile(home + "/.local/share/KivoroWorks/KivoroPreferences.xml");
    EXPECT_NE(prefs.find("name=\"createKivoroPlaylists\" val=\"1\""), std::string::npos) << prefs;
    EXPECT_EQ(kvtest::readFile(temp.file("boxes.txt")), "");
    // Nothing lands elsewhere in the home ("My Music" is the player's).
    for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name == ".local" || name == ".config" || name == ".cache" || name == "My Music")
            << name;
    }
}

}  // namespace
