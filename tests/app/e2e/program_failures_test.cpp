// Failures of the world around the running program, each shown for what it
// is: KivoroApp runs as its own process beside the player (the test, or the
// player program kv_player), with the web service stand-in.
//
// - A user's programs started in different environments find each other:
//   one program on one database, and the plug-in finds its pipe.
// - A page text that holds a NUL is refused, never stored cut short.
// - A login the service takes and never answers gives up within seconds.
// - A player that crashes is logged, and the window hides until it is back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/browser/console/console_client.h"
#include "tests/app/e2e/player_program.h"
#include "tests/app/e2e/program_with_player.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using kvtest::e2e::kAccountKey;
using kvtest::e2e::kPlayerRect;
using kvtest::e2e::PlayerProgram;
using kvtest::e2e::ProgramWithPlayer;
namespace kind = xre::console::kind;

const char* const kInitialised = "CKivoroApp::initialise: initialization complete";

class ProgramFailures : public ProgramWithPlayer {
protected:
    std::string consolePath() const { return home_.file("run/page-console"); }
    std::string settingsFile() const { return userDataFolder() + "/KivoroAppSettings.xml"; }
    std::string preferencesFile() const { return userDataFolder() + "/KivoroPreferences.xml"; }

    void TearDown() override {
        ProgramWithPlayer::TearDown();
        unsetenv("KV_PAGE_CONSOLE");
    }

    // Ends the program as a keyboard break does; its exit code.
    int endProgram() {
        ::kill(program_->pid(), SIGINT);
        return program_->waitForExit(60s);
    }
};

// Sets an environment variable for the scope, or takes it away (value null).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A user starts the program from a terminal without a runtime folder and
// with a temporary folder of its own; the player (with the plug-in) and a
// second start of the program come from the desktop session. Both find the
// first program: the plug-in its pipe, the second start its lock.
TEST_F(ProgramFailures, ProgramsOfOneUserFindEachOtherWhateverTheirEnvironment) {
    const std::string otherTemp = home_.file("terminal-tmp");
    ASSERT_EQ(::mkdir(otherTemp.c_str(), 0700), 0);
    {
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv temp("TMPDIR", otherTemp.c_str());
        ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt")));
    }
    ASSERT_TRUE(program_->waitForLog(kInitialised, 60s)) << program_->log();

    ASSERT_TRUE(host_->load(IKIVORO_PATH)) << host_->error();
    ASSERT_EQ(host_->init(), vpi::kNoErr);
    ASSERT_TRUE(program_->waitForLog("CKivoroApp::handlePlayerHello: player iTunes connected", 30s,
                                     idling()))
        << program_->log();

    kvtest::ProgramProcess second(KV_KIVOROAPP, logPath());
    ASSERT_TRUE(second.start({"-d", "--no-update", "--no-itunes"}, home_.file("second.txt")));
    EXPECT_EQ(second.waitForExit(60s), 0) << program_->log();
    EXPECT_TRUE(program_->logHas("KivoroApplication::initialise: another instance is running"))
        << program_->log();
    int started = 0;
    for (size_t at = 0; (at = program_->log().find(kInitialised, at)) != std::string::npos; ++at)
        ++started;
    EXPECT_EQ(started, 1) << "one program on the database";

    EXPECT_EQ(host_->prepareToQuit(), vpi::kNoErr);
    EXPECT_EQ(host_->cleanup(), vpi::kNoErr);
    EXPECT_EQ(program_->waitForExit(60s), 0) << program_->log();
}

// "\u0000" is valid JSON, but neither a setting nor a preference can hold
// it: the page's account key and preferences with one are refused with a
// log line; the rest of the page's preferences are stored.
TEST_F(ProgramFailures, PageTextsWithANulAreRefusedNotCutShort) {
    setenv("KV_PAGE_CONSOLE", consolePath().c_str(), 1);
    startDocked();
    if (HasFatalFailure()) return;
    xre::console::ConsoleClient console;
    ASSERT_NO_THROW(console.connect(consolePath(), 30s));
    ASSERT_TRUE(console.waitFor(
        [](const xre::console::ConsoleLine& line) {
            return line.kind == kind::kLoad && !line.fields.empty() &&
                   line.fields[0].find("/html/kivoro.html") != std::string::npos;
        },
        60s))
        << program_->log();
    ASSERT_TRUE(kvtest::waitUntil([&] { return service_->hasSession(kAccountKey); }, 30s))
        << program_->log();

    // The preferences page, and a method call of the page's script.
    console.send("onSetPreferences",
                 R"({"serialNumber": "KEY-0002\u0000tail", "defaultTab": "PipeCleanupTab\u0000",)"
                 R"( "hideTips": true})",
                 30s);
    console.send("methodCall",
                 R"({"id": "7", "name": "setPreferences", "value": {"languagePreference": )"
                 R"("de\u0000-AT", "autoApplySureResults": true}})",
                 30s);
    ASSERT_TRUE(program_->waitForLog(
        "AppBridgeServices::setPreferencesFromPage: refusing \"languagePreference\"", 30s))
        << program_->log();
    EXPECT_TRUE(program_->logHas(
        "KivoroControllerPrefs::ApplicationNotify: refusing \"serialNumber\" from the page: its "
        "text holds a NUL character"))
        << program_->log();
    EXPECT_TRUE(program_->logHas("KivoroControllerPrefs::ApplicationNotify: refusing \"defaultTab\""))
        << program_->log();

    EXPECT_EQ(endProgram(), 0) << program_->log();
    // The key the user had stays, and no login was made with a cut one.
    EXPECT_NE(kvtest::readFile(settingsFile()).find("name=\"Serial\" val=\"KEY-0001\""),
              std::string::npos)
        << kvtest::readFile(settingsFile());
    EXPECT_TRUE(service_->callsOf("Kivoro.authenticate").size() >= 1);
    for (const std::string& key : service_->callsOf("Kivoro.authenticate"))
        EXPECT_EQ(key, kAccountKey);
    const std::string prefs = kvtest::readFile(preferencesFile());
    EXPECT_NE(prefs.find("name=\"hideTips\" val=\"1\""), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("name=\"autoApplySureResults\" val=\"1\""), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("name=\"defaultTab\" val=\"PipeHomeTab\""), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find("name=\"serialNumber\""), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find("val=\"de\""), std::string::npos) << prefs;
}

// The service takes the login's connection and never answers: within
// seconds the login counts as a network failure, the log says why and the
// "noconnection" page shows; once the service answers, the start page.
TEST_F(ProgramFailures, ALoginTheServiceNeverAnswersShowsNoConnectionWithinSeconds) {
    service_->holdAnswers(true);
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt")));
    ASSERT_TRUE(program_->waitForLog(kInitialised, 60s)) << program_->log();
    ASSERT_TRUE(kvtest::waitUntil([&] { return service_->heldRequests() > 0; }, 30s))
        << program_->log();
    ASSERT_TRUE(program_->waitForLog("CKivoroPageMain::navigate: file://" + home_.file("install") +
                                         "/html/noconnection_",
                                     60s))
        << program_->log();
    EXPECT_TRUE(program_->logHas("HttpClientCurlImpl::POST: curl error: Timeout was reached"))
        << program_->log();
    EXPECT_TRUE(program_->logHas("CKivoroServerMsg::sendMsg: Kivoro.authenticate command failed"))
        << program_->log();

    service_->holdAnswers(false);
    ASSERT_TRUE(program_->waitForLog("CKivoroPageMain::navigate: http://127.0.0.1:" +
                                         std::to_string(service_->port()) + "/html/kivoro.html",
                                     90s))
        << program_->log();
    EXPECT_TRUE(service_->hasSession(kAccountKey));
    EXPECT_EQ(endProgram(), 0) << program_->log();
}

TEST_F(ProgramFailures, APlayerThatCrashesIsLoggedAndTheWindowHidesUntilItIsBack) {
    // The player runs as its own program here, not in the test.
    host_.reset();
    ASSERT_TRUE(program_->start({"-d", "--no-update", "--no-itunes"}, home_.file("stdout.txt")));
    ASSERT_TRUE(program_->waitForLog(kInitialised, 60s)) << program_->log();
    const auto dockedAndShown = [&] {
        return dockedBeside(kPlayerRect) &&
               programWindow().state == desktop::ShowState::kNormal;
    };
    {
        PlayerProgram player(libraryFolder(), home_.file("player1.txt"));
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(kvtest::waitUntil(dockedAndShown, 60s))
            << kvtest::readFile(kvtest::e2e::processDesktopFile()) << program_->log();
        const desktop::WindowId crashed = desktop_->findWindow("iTunes", "iTunes");
        ASSERT_TRUE(player.crash());
        // The window system takes a dead program's windows away.
        desktop_->removeWindow(crashed);
    }
    ASSERT_TRUE(program_->waitForLog(
        "CKivoroApp::checkLostPlayer: the player went without its goodbye", 30s))
        << program_->log();
    EXPECT_TRUE(kvtest::waitUntil(
        [&] { return programWindow().state == desktop::ShowState::kHidden; }, 30s))
        << kvtest::readFile(kvtest::e2e::processDesktopFile());

    // The user starts the player again: the program, still running, docks
    // and shows its window; the player's quit ends it as always.
    PlayerProgram again(libraryFolder(), home_.file("player2.txt"));
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(kvtest::waitUntil(dockedAndShown, 60s))
        << kvtest::readFile(kvtest::e2e::processDesktopFile()) << program_->log();
    EXPECT_EQ(again.quit(), 0) << kvtest::readFile(home_.file("player2.txt"));
    EXPECT_EQ(program_->waitForExit(60s), 0) << program_->log();
    EXPECT_TRUE(program_->logHas("CKivoroApp::handlePlayerGoodbye: player iTunes disconnected"));
    EXPECT_EQ(kvtest::readFile(home_.file("boxes.txt")), "");
}

}  // namespace
