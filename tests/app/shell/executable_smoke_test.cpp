// The real KivoroApp in an isolated home: its command line, its start-up
// under --verify-axhost, and the end without the player.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/app/shell/app_test_support.h"

// Passed to posix_spawn, so each child inherits the variables the fixture sets.
extern char** environ;

namespace {

// exitCode stays -1 when spawning fails, the run times out, or the program ends by a signal; out
// stays empty in the first two cases.
struct AppRun {
    int exitCode = -1;
    std::string out;
};

// Runs the program with stdout to a file; ends it after timeoutMs.
AppRun runApp(const kvtest::AppHome& home, std::vector<std::string> args, int timeoutMs = 30000) {
    const std::string outFile = home.file("stdout.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child is opened on outFile with truncation, so out holds only this run's
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv{const_cast<char*>(KV_KIVOROAPP)};
    // args is taken by value, so data() yields the writable char* that argv needs.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    AppRun run;
    if (posix_spawn(&pid, KV_KIVOROAPP, &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Polls every 10 ms without blocking; with the default 30000 ms that is about 3000 polls
    // before the child is killed and reaped.
    for (int waited = 0;; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (waited >= timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = kvtest::readFile(outFile);
    return run;
}

class Executable : public ::testing::Test {
protected:
    // Sends the children's message boxes and desktop output to files in this home and fixes their
    // locale.
    Executable() {
        setenv("KV_MESSAGE_BOX_FILE", home.file("boxes.txt").c_str(), 1);
        setenv("KV_DESKTOP_FILE", home.file("desktop.txt").c_str(), 1);
        setenv("LANG", "fr_FR.UTF-8", 1);
    }
    ~Executable() override {
        unsetenv("KV_MESSAGE_BOX_FILE");
        unsetenv("KV_DESKTOP_FILE");
    }
    bool haveDisplay() const { return std::getenv("DISPLAY") != nullptr; }
    kvtest::AppHome home;
};

TEST_F(Executable, HelpAndVersionEndWithZeroAndNoWindow) {
    AppRun help = runApp(home, {"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: KivoroApp [options]\n", 0), 0u) << help.out;
    AppRun version = runApp(home, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("KivoroApp version 1.0.0.0 built ", 0), 0u) << version.out;
    // Even these early exits leave a priority 5 line in the log.
    EXPECT_TRUE(home.logHas("<5> KivoroApp : ["));
}

TEST_F(Executable, VerifyAxHostStartsAndEnds) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    AppRun run = runApp(home, {"-d", "--verify-axhost"});
    EXPECT_EQ(run.exitCode, 0) << home.log();
    EXPECT_TRUE(home.logHas("CKivoroApp::initialise: initialization complete"));
    // No player is installed in this home, yet the missing-player message must not be logged.
    EXPECT_FALSE(home.logHas("iTunes not installed"));
}

TEST_F(Executable, WithoutThePlayerTheUserIsToldAndItEndsWithZero) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    AppRun run = runApp(home, {"--no-update"});
    EXPECT_EQ(run.exitCode, 0);
    // The box file holds the title and the text separated by a tab, with the box on its own line.
    EXPECT_EQ(kvtest::readFile(home.file("boxes.txt")),
              "Kivoro\tiTunes not installed. Please install iTunes and restart Kivorina.\n");
    EXPECT_TRUE(home.logHas("CKivoroApp::initialise: iTunes not installed. aborting."));
}

TEST_F(Executable, AnUpdateWaitingIsInstalledSilently) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    home.installPlayer();
    home.installUpdater("check_exit=1\nrecord=" + home.file("updates.txt") + "\n");
    AppRun run = runApp(home, {});
    EXPECT_EQ(run.exitCode, 0);
    // The record must hold exactly the check line and then the silent mode line.
    EXPECT_EQ(kvtest::readFile(home.file("updates.txt")), "-checkforupdates\n-mode\tsilent\n");
}

TEST_F(Executable, ASecondStartEndsAtOnceWhileTheFirstRuns) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X display (CI runs under xvfb)";
    home.installPlayer();
    // The first instance waits in its update check, for ten minutes, while
    // the second starts: a second start that waited for it would not end
    // within runApp's bound.
    const std::string record = home.file("updates.txt");
    home.installUpdater("check_delay_ms=600000\nrecord=" + record + "\n");
    std::string program = KV_KIVOROAPP;
    std::vector<std::string> args{program, "--no-itunes"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // In a process group of its own, which goes with its updater at the end.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETPGROUP with group 0 makes the child lead a new group whose id is its pid, the
    // group that kill(-first) targets later.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t first = 0;
    ASSERT_EQ(posix_spawn(&first, KV_KIVOROAPP, nullptr, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    bool checking = false;
    // Waits up to 30 s for the record to become non-empty, which shows the first instance has
    // entered its update check.
    for (int i = 0; i < 3000 && !checking; ++i) {
        checking = !kvtest::readFile(record).empty();
        if (!checking) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(checking);
    // A longer bound, 60 s, applies to the second start.
    AppRun second = runApp(home, {"--no-itunes"}, 60000);
    EXPECT_EQ(second.exitCode, 0);
    int firstStatus = 0;
    // With WNOHANG, waitpid returns 0 while the first child is still alive.
    EXPECT_EQ(waitpid(first, &firstStatus, WNOHANG), 0) << "the first still runs";
    EXPECT_EQ(kvtest::readFile(record), "-checkforupdates\n");  // the second never checked
    // A negative pid signals the whole group, which ends the first instance and its waiting
    // updater; waitpid then reaps the child.
    kill(-first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
}

}  // namespace
