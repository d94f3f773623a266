// The real KivoroApp, started in an isolated home with the browser runtime
// stand-in beside it: start-up and shutdown under --verify-axhost, a
// runtime folder without the runtime, and a normal run that shows the local
// pages until it is interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KivoroAppRun : public ::testing::Test {
protected:
    KivoroAppRun() {
        fs::create_directories(home.commonAppData());
        fs::create_directories(installDir());
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home.commonAppData());
        win::registry_set_string(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings",
                                 "Path", installDir());
        // Message boxes and the desktop's windows stay inside this home.
        setenv("KV_MESSAGE_BOX_FILE", home.file("boxes.txt").c_str(), 1);
        setenv("KV_DESKTOP_FILE", home.file("desktop.txt").c_str(), 1);
        unsetenv("KIVORO_USE_DEV_XRE");
        unsetenv("KV_PLAYER_DIR");
    }
    ~KivoroAppRun() override {
        unsetenv("KV_MESSAGE_BOX_FILE");
        unsetenv("KV_DESKTOP_FILE");
        unsetenv("KIVORO_USE_DEV_XRE");
    }

    static bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }
    std::string installDir() const { return home.file("install"); }
    std::string log() const {
        return kvtest::readFile(home.commonAppData() + "/KivoroWorks/Kivoro.log");
    }
    // Position of the first log line that holds text; npos when none.
    size_t logAt(const std::string& text) const { return log().find(text); }
    bool logHas(const std::string& text) const { return logAt(text) != std::string::npos; }

    // Registers the player's program (App Paths) and creates it.
    void installPlayer() {
        const std::string program = installDir() + "/player";
        kvtest::writeFile(program, "#!/bin/sh\nexit 0\n");
        fs::permissions(program, fs::perms::owner_all);
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe", "", program);
    }

    // Starts the program; stdout goes to a file of the home.
    pid_t spawn(std::vector<std::string> args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, home.file("stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(KV_KIVOROAPP)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, KV_KIVOROAPP, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    // Waits for the program's end; its exit code, or -1 when it had to be
    // killed after the limit or ended by a signal.
    static int waitFor(pid_t pid, std::chrono::milliseconds limit = 60s) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run(std::vector<std::string> args) {
        const pid_t pid = spawn(std::move(args));
        return pid > 0 ? waitFor(pid) : -1;
    }
    // Waits until the log holds text, or the limit passes.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!logHas(text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    kvtest::TempHome home;
};

TEST_F(KivoroAppRun, VerifyAxHostStartsTheEngineAndTheMainPageThenEndsInOrder) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    ASSERT_EQ(run({"-d", "--verify-axhost"}), 0) << log();

    // Start-up, in order: the engine with the program's back end, the
    // trusted domains, the main page on the local "connecting" page, the end
    // of start-up; then shutdown deletes the page.
    const std::vector<std::string> inOrder{
        "CKivoroApp::parseCmdLine: verifying that we can open AxHost.dll",
        "initMozillaBridge: created back end bridge",
        "initMozillaBridge: browser initialized",
        "addTrustedXpconnectDomains: Trusted Domains: ",
        // The controllers, in the order every code passed to all reaches
        // them; they are deleted in the reverse order, the page last.
        "NotificationDispatcher::add: controller 1: Clean Up",
        "NotificationDispatcher::add: controller 2: Album Art",
        "NotificationDispatcher::add: controller 3: Prefs",
        "NotificationDispatcher::add: controller 4: Main",
        "CKivoroPageMain::navigate: file://" + installDir() + "/html/connecting_",
        "CKivoroApp::initialise: initialization complete",
        "NotificationDispatcher::clearExcept: deleting controller Prefs",
        "NotificationDispatcher::clearExcept: deleting controller Album Art",
        "NotificationDispatcher::clearExcept: deleting controller Clean Up",
        "KivoroControllerMusicID::~KivoroControllerMusicID:",
        "CKivoroPageMain::~CKivoroPageMain: the end",
        "CKivoroClientPage::~CKivoroClientPage: the end",
    };
    size_t last = 0;
    for (const auto& line : inOrder) {
        const size_t at = logAt(line);
        ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << log();
        EXPECT_GE(at, last) << "out of order: " << line;
        last = at;
    }
    EXPECT_FALSE(logHas("CAxHostWinException")) << log();
    EXPECT_FALSE(logHas("the browser engine is not available in this build")) << log();
    // Verification needs neither the player nor the updater, the pipe or the login.
    EXPECT_FALSE(logHas("iTunes not installed"));
    EXPECT_FALSE(logHas("ServerConnecter::run"));
    EXPECT_EQ(kvtest::readFile(home.file("boxes.txt")), "");
}

// Without its lock the program cannot know that it runs only once: a lock
// folder it must not use (here one that others may enter) refuses the
// start with a box, rather than risk two programs on one database. (The
// log's own lock lives in that folder too, so the box is all there is.)
TEST_F(KivoroAppRun, ALockFolderItMustNotUseRefusesTheStart) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    const std::string open = home.file("open-to-others");
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
    setenv("KV_NAMESPACE_DIR", open.c_str(), 1);  // put back by the home
    EXPECT_EQ(run({"-d", "--verify-axhost"}), 1) << log();
    EXPECT_FALSE(logHas("initialization complete")) << log();
    EXPECT_EQ(kvtest::readFile(home.file("boxes.txt")),
              "Kivoro\tKivorina cannot start: the folder " + open +
                  " is not a private folder of this user.\n");
}

TEST_F(KivoroAppRun, ARuntimeFolderWithoutTheRuntimeEndsWithTwo) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    const std::string empty = home.file("no-runtime");
    fs::create_directories(empty);
    setenv("KIVORO_USE_DEV_XRE", empty.c_str(), 1);
    EXPECT_EQ(run({"-d", "--verify-axhost"}), 2) << log();
    EXPECT_TRUE(logHas("initMozillaBridge: XPCOMGlueStartup failed")) << log();
    EXPECT_FALSE(logHas("initialization complete")) << log();
}

TEST_F(KivoroAppRun, ANormalRunShowsTheLocalPagesUntilInterrupted) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    installPlayer();
    const pid_t pid = spawn({"-d", "--no-update", "--no-itunes"});
    ASSERT_GT(pid, 0);
    // Without the service the 2000 ms timer moves from "connecting" to the
    // local "noconnection" page.
    const bool shown = waitForLog("CKivoroPageMain::navigate: file://" + installDir() +
                                  "/html/noconnection_");
    kill(pid, SIGINT);  // the framework quits on a keyboard break
    const int code = waitFor(pid);
    ASSERT_TRUE(shown) << log();
    EXPECT_EQ(code, 0) << log();
    EXPECT_LT(logAt("/html/connecting_"), logAt("/html/noconnection_"));
    EXPECT_TRUE(logHas("CKivoroApp::initialise: initialization complete"));
    EXPECT_TRUE(logHas("CKivoroPageMain::~CKivoroPageMain: the end")) << log();
}

// A program started with hang-ups ignored (nohup) keeps ignoring them when
// its terminal closes; a logout's SIGTERM still ends it in order.
TEST_F(KivoroAppRun, AStartThatIgnoresHangUpsKeepsIgnoringThem) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    installPlayer();
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
    const pid_t pid = spawn({"-d", "--no-update", "--no-itunes"});
    sigaction(SIGHUP, &before, nullptr);
    ASSERT_GT(pid, 0);
    const bool shown = waitForLog("CKivoroPageMain::navigate: file://" + installDir() +
                                  "/html/noconnection_");
    // In this order: a hang-up the program took would come first.
    kill(pid, SIGHUP);
    kill(pid, SIGTERM);
    const int code = waitFor(pid);
    ASSERT_TRUE(shown) << log();
    EXPECT_EQ(code, 0) << log();
    EXPECT_FALSE(logHas("SIGHUP")) << log();
    EXPECT_TRUE(logHas("KivoroApplication::endBySignal: SIGTERM: ending in order")) << log();
    EXPECT_TRUE(logHas("CKivoroPageMain::~CKivoroPageMain: the end")) << log();
}

}  // namespace
