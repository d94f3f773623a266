/*
 * Tests the system process runner. It starts programs from an argument vector without a shell, in
 * a chosen working directory, and checks waitFor with time-outs, exit codes, signal deaths and the
 * errno of a failed start.
 */
#include "platform/win/desktop/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "tests/support/temp_home.h"

namespace {

std::unique_ptr<desktop::RunningProcess> run(const std::string& prog,
                                             std::vector<std::string> args, int* err = nullptr,
                                             const std::string& dir = {}) {
    // The request bundles the program, its arguments and the working directory. When the start
    // fails, err receives the errno.
    return desktop::systemProcessRunner().start({prog, std::move(args), dir}, err);
}

TEST(ProcessRunner, ReportsTheExitCodeOfAProgramStartedFromAnArgumentVector) {
    auto p = run("/bin/sh", {"-c", "exit 3"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->waitFor(10000), desktop::WaitResult::kExited);
    int code = -1;
    ASSERT_TRUE(p->exitCode(&code));
    EXPECT_EQ(code, 3);
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
    kvtest::TempHome home;
    const std::string out = home.file("out.txt");
    // A single argument with shell syntax arrives unchanged.
    auto p = run("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a; rm -rf x $(id)", out});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->waitFor(10000), desktop::WaitResult::kExited);
    EXPECT_EQ(kvtest::readFile(out), "a; rm -rf x $(id)");
}

TEST(ProcessRunner, StartsInTheGivenWorkingDirectory) {
    kvtest::TempHome home;
    // The relative here.txt lands in the given directory, and pwd's output ends with a newline.
    auto p = run("/bin/sh", {"-c", "pwd > here.txt"}, nullptr, home.path());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->waitFor(10000), desktop::WaitResult::kExited);
    EXPECT_EQ(kvtest::readFile(home.file("here.txt")), home.path() + "\n");
}

// The program runs for an hour: a wait that sat through it would not end
// within the test's time-out.
TEST(ProcessRunner, TimesOutOnALongRunningProgramAndKeepsNoExitCode) {
    auto p = run("/bin/sleep", {"3600"});
    ASSERT_NE(p, nullptr);
    // A 100 ms wait on the running program returns kTimedOut. exitCode then refuses, and kill with
    // signal 0 shows the process still exists.
    EXPECT_EQ(p->waitFor(100), desktop::WaitResult::kTimedOut);
    int code = 0;
    EXPECT_FALSE(p->exitCode(&code));
    EXPECT_EQ(::kill(p->processId(), 0), 0) << "still running";
    ::kill(p->processId(), SIGKILL);
}

TEST(ProcessRunner, FailsForAMissingProgramWithItsErrno) {
    int err = 0;
    // A missing program gives a null runner and leaves ENOENT in err.
    EXPECT_EQ(run("/nonexistent/program", {}, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

TEST(ProcessRunner, AProgramEndedBySignalHasNoExitCode) {
    // The shell kills itself with SIGKILL. The wait still reports kExited, but there is no exit
    // code to read.
    auto p = run("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->waitFor(10000), desktop::WaitResult::kExited);
    int code = 0;
    EXPECT_FALSE(p->exitCode(&code));
}

}  // namespace
