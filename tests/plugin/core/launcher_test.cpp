/*
 * Tests launchKivoro, which reads the install path from a registry value and checks a named mutex.
 * It starts the program only when the path exists and the mutex does not, passing it to the
 * ProcessRunner it is given. A recording runner stands in for the system one, except in the last
 * test.
 */
#include "plugin/core/launcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/handle.h"
#include "platform/win/named_mutex.h"
#include "platform/win/registry.h"
#include "tests/support/temp_home.h"

namespace {

// The process exits at once with code 0, so any wait or exit-code query succeeds.
class FakeProcess : public desktop::RunningProcess {
public:
    int processId() const override { return 4242; }
    desktop::WaitResult waitFor(int) override { return desktop::WaitResult::kExited; }
    bool exitCode(int* code) const override {
        *code = 0;
        return true;
    }
};

// Records every start; fails them when told to.
class RecordingRunner : public desktop::ProcessRunner {
public:
    // The request is recorded before the failure check, so failed starts still show up in
    // `starts`; the error is 2 and is written only when a pointer is given.
    std::unique_ptr<desktop::RunningProcess> start(const desktop::ProcessStart& what,
                                                   int* error) override {
        starts.push_back(what);
        if (fail) {
            if (error) *error = 2;
            return nullptr;
        }
        return std::make_unique<FakeProcess>();
    }
    bool fail = false;
    std::vector<desktop::ProcessStart> starts;
};

class LauncherTest : public ::testing::Test {
protected:
    // A failing ASSERT in this void helper returns from the helper only, and the test goes on.
    void setInstallPath(const std::string& path) {
        ASSERT_TRUE(win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                                             "Software\\KivoroWorks\\Settings", "Path", path));
    }
    kvtest::TempHome home_;
    RecordingRunner runner_;
};

TEST_F(LauncherTest, StartsTheInstalledProgramWithoutArgumentsWhenNoMutexExists) {
    setInstallPath("/opt/fake kivoro");
    EXPECT_EQ(ikivoro::launchKivoro(runner_), ikivoro::kLaunched);
    ASSERT_EQ(runner_.starts.size(), 1u);
    // The program path is the install path with "/KivoroApp" appended, and the space in the path
    // stays as it is.
    EXPECT_EQ(runner_.starts[0].program, "/opt/fake kivoro/KivoroApp");
    EXPECT_TRUE(runner_.starts[0].args.empty());
    // The probe leaves no mutex behind that the started program would trip on.
    EXPECT_FALSE(win::named_mutex_exists("KivoroApp_Process"));
}

TEST_F(LauncherTest, DoesNotStartASecondInstanceWhileTheMutexExists) {
    setInstallPath("/opt/fake");
    // Holding the mutex stands for a running instance; once it is closed, the next launch starts
    // the program.
    win::HANDLE held = win::CreateMutexA(false, "KivoroApp_Process");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ikivoro::launchKivoro(runner_), ikivoro::kAlreadyRunning);
    EXPECT_TRUE(runner_.starts.empty());
    win::CloseHandle(held);
    EXPECT_EQ(ikivoro::launchKivoro(runner_), ikivoro::kLaunched);
    EXPECT_EQ(runner_.starts.size(), 1u);
}

// No path value was written in this test's home, so nothing is started.
TEST_F(LauncherTest, WithoutAnInstallPathNothingStarts) {
    EXPECT_EQ(ikivoro::launchKivoro(runner_), ikivoro::kNoInstallPath);
    EXPECT_TRUE(runner_.starts.empty());
}

TEST_F(LauncherTest, AFailedStartIsReported) {
    setInstallPath("/opt/fake");
    runner_.fail = true;
    EXPECT_EQ(ikivoro::launchKivoro(runner_), ikivoro::kStartFailed);
}

TEST_F(LauncherTest, TheSystemRunnerReportsAMissingProgramAsAFailedStart) {
    // The path names a folder in the temporary home that was never created, so the real runner
    // fails to start the program.
    setInstallPath(home_.file("not-installed"));
    EXPECT_EQ(ikivoro::launchKivoro(desktop::systemProcessRunner()), ikivoro::kStartFailed);
}

}  // namespace
