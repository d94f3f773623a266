/*
 * Exercises the win named-mutex layer: creation and existence reporting, ownership and recursion,
 * abandonment when an owning thread or process ends, mutual exclusion, error reporting, and the
 * folder where named objects live. Cross-process checks run the helper program through runChild,
 * whose exit code is the answer, or through ChildProcess for a holder that waits to be killed.
 * Each test gets a fresh TempHome, and the expected folders are derived from its path. TearDown
 * then requires that every handle opened during the test has been closed.
 */
#include "platform/win/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"
#include "platform/win/object_namespace.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace win;
using namespace std::chrono_literals;

// The helper's exit codes are used throughout: 0 for exists, new or obtained, 1 for absent or
// abandoned, 2 for timed out, 3 for already existed and 4 for failure.
const std::string kHelper = KV_WIN_MUTEX_HELPER;

class NamedMutexTest : public ::testing::Test {
protected:
    // This runs even after a failed ASSERT has ended the test body early, so a handle left open on
    // that path is reported too.
    void TearDown() override { EXPECT_EQ(open_handle_count(), 0u); }
    kvtest::TempHome home_;
};

TEST_F(NamedMutexTest, CreateReportsWhetherTheNameExistedInThisProcess) {
    HANDLE first = CreateMutexA(false, "Global\\First");
    ASSERT_NE(first, nullptr);
    // The first creation in this process reports ERROR_SUCCESS, and the second returns another
    // handle to the same object with ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(false, "Global\\First");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    // Gone with its last handle.
    EXPECT_FALSE(named_mutex_exists("Global\\First"));
    // Once both handles are closed, opening by name fails with ERROR_FILE_NOT_FOUND instead of
    // returning a handle.
    EXPECT_EQ(OpenMutexA("Global\\First"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedMutexTest, ExistenceIsVisibleFromAnotherProcessAndEndsWithTheHandle) {
    // The child sees the name only while this process holds a handle, and its create answers 3
    // because the name already exists.
    EXPECT_EQ(kvtest::runChild({kHelper, "exists", "KivoroApp_Process"}), 1);
    HANDLE mutex = CreateMutexA(false, "KivoroApp_Process");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(kvtest::runChild({kHelper, "exists", "KivoroApp_Process"}), 0);
    EXPECT_EQ(kvtest::runChild({kHelper, "create", "KivoroApp_Process"}), 3);
    EXPECT_TRUE(CloseHandle(mutex));
    // With the only handle closed the name is gone, so the child's create makes a new mutex and
    // answers 0.
    EXPECT_EQ(kvtest::runChild({kHelper, "exists", "KivoroApp_Process"}), 1);
    EXPECT_EQ(kvtest::runChild({kHelper, "create", "KivoroApp_Process"}), 0);
}

TEST_F(NamedMutexTest, AnotherProcessSeesThisProcessesExistenceOnlyWhileItLives) {
    const std::string ready = home_.file("ready");
    // The holder creates the ready file only after it owns the mutex, so once the file exists the
    // mutex is known to be held.
    kvtest::ChildProcess holder({kHelper, "hold", "Global\\Held", ready});
    ASSERT_TRUE(kvtest::waitForFile(ready, 20s));
    EXPECT_TRUE(named_mutex_exists("Global\\Held"));
    HANDLE mutex = CreateMutexA(false, "Global\\Held");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The 50 ms wait times out because the child owns the mutex, so closing the handle without
    // ReleaseMutex is correct here.
    EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(mutex));
    // With the child killed and this process's handle already closed, no handle is left and the
    // name no longer exists.
    ASSERT_TRUE(holder.killHard());
    EXPECT_FALSE(named_mutex_exists("Global\\Held"));
}

TEST_F(NamedMutexTest, HolderKilledWhileHoldingLeavesItAbandonedOnce) {
    const std::string ready = home_.file("ready");
    kvtest::ChildProcess holder({kHelper, "hold", "Global\\KivoroLog", ready});
    ASSERT_TRUE(kvtest::waitForFile(ready, 20s));
    ASSERT_TRUE(holder.killHard());

    HANDLE mutex = CreateMutexA(false, "Global\\KivoroLog");
    ASSERT_NE(mutex, nullptr);
    // The test expects the abandoned state to outlive the killed holder. The wait that reports
    // WAIT_ABANDONED still grants ownership, which is why a release follows. The second wait
    // returns plain WAIT_OBJECT_0, so the abandonment is reported only once.
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
    // A clean release leaves nothing abandoned for the next process either.
    EXPECT_EQ(kvtest::runChild({kHelper, "take", "Global\\KivoroLog", "5000"}), 0);
}

TEST_F(NamedMutexTest, ThreadEndingWhileOwningAbandonsIt) {
    HANDLE mutex = CreateMutexA(false, "Global\\Threads");
    ASSERT_NE(mutex, nullptr);
    // The thread takes ownership and ends without releasing. The join makes sure it has ended
    // before the main thread waits.
    std::thread owner([mutex] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); });
    owner.join();
    // WAIT_ABANDONED also hands ownership to this thread, so the release is needed before the
    // handle is closed.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(NamedMutexTest, OwnerIsRecursiveAndOnlyItMayRelease) {
    // Creating with initial ownership puts the count at 1. The zero-timeout wait then succeeds as
    // a recursive acquire, which raises the count to 2.
    HANDLE mutex = CreateMutexA(true, "Global\\Recursive");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    std::thread other([mutex] {
        // A thread that does not own the mutex can neither release it (ERROR_NOT_OWNER) nor take
        // it within 20 ms.
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT);
    });
    other.join();
    // This release brings the count from 2 down to 1, so the child's 20 ms take times out and
    // exits with 2.
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Still owned once: another process cannot have it yet.
    EXPECT_EQ(kvtest::runChild({kHelper, "take", "Global\\Recursive", "20"}), 2);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The second release brings the count to 0, so a third release fails as not owner, and the
    // child then obtains the mutex.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(kvtest::runChild({kHelper, "take", "Global\\Recursive", "5000"}), 0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(NamedMutexTest, ExcludesThreadsThroughOneOrSeveralHandles) {
    HANDLE shared = CreateMutexA(false, "Global\\Counter");
    ASSERT_NE(shared, nullptr);
    // With 8 threads of 300 rounds each, a correct exclusion leaves the counter at exactly 2400.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads use a handle of their own to the same name.
            HANDLE mine = (t % 2 == 0) ? shared : CreateMutexA(false, "Global\\Counter");
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_OBJECT_0);
                // inside counts the threads in the critical section, so any fetch_add that sees a
                // non-zero value means two threads were inside at once.
                if (inside.fetch_add(1) != 0) ++overlaps;
                // Reading, yielding and then writing widens the window for a lost update, so a
                // failed exclusion would also leave the counter below 2400.
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
                ASSERT_TRUE(ReleaseMutex(mine));
            }
            // Only the threads that opened their own handle close it. The shared handle is closed
            // once by the main thread after every join.
            if (mine != shared) CloseHandle(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_TRUE(CloseHandle(shared));
}

TEST_F(NamedMutexTest, BadHandlesAndInjectedFailuresAreReported) {
    // A null handle makes the wait fail with ERROR_INVALID_HANDLE, and closing an already closed
    // handle fails the same way.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(ReleaseMutex(nullptr));
    HANDLE mutex = CreateMutexA(false, "Global\\Closed");
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(CloseHandle(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    {
        // The inner block limits the Scoped object to the one CreateMutexA call it is meant to
        // fail.
        fault::Scoped failure(fault::Call::CreateMutex, ERROR_ACCESS_DENIED);
        EXPECT_EQ(CreateMutexA(false, "Global\\Denied"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

// A user's programs are started in different environments (a desktop
// session, a terminal login without a runtime folder, another temporary
// folder): each must find the mutexes of the others.
TEST_F(NamedMutexTest, EveryProcessOfTheUserFindsTheSameMutexWhateverItsEnvironment) {
    // TempHome places the mutex folder under its own run folder. The loop then checks that no
    // setting of XDG_RUNTIME_DIR or TMPDIR moves it, either in this process or for the children
    // started after each change.
    EXPECT_EQ(named_mutex_folder(), home_.path() + "/run/mutex");
    HANDLE mutex = CreateMutexA(false, "KivoroApp_Process");
    ASSERT_NE(mutex, nullptr);
    const std::string other = home_.file("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    // Each of the two variables is either unset or set to the "other" folder, which gives four
    // combinations.
    const std::vector<std::pair<const char*, const char*>> environments{
        {nullptr, nullptr}, {nullptr, "other"}, {"other", nullptr}, {"other", "other"}};
    for (const auto& [runtime, temp] : environments) {
        // SCOPED_TRACE labels any failure in this iteration with the combination under test.
        SCOPED_TRACE(std::string("XDG_RUNTIME_DIR ") + (runtime ? runtime : "unset") +
                     ", TMPDIR " + (temp ? temp : "unset"));
        if (runtime)
            setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (temp)
            setenv("TMPDIR", other.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(named_mutex_folder(), home_.path() + "/run/mutex");
        EXPECT_EQ(kvtest::runChild({kHelper, "exists", "KivoroApp_Process"}), 0);
        EXPECT_EQ(kvtest::runChild({kHelper, "create", "KivoroApp_Process"}), 3);
    }
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(NamedMutexTest, WithoutAChosenNamespaceTheFolderIsTheUsersOwnUnderTmp) {
    // The expected folder is derived from the effective uid, so for uid 1000 its name ends in
    // "-1000".
    const std::string own = "/tmp/kivoro-" + std::to_string(static_cast<unsigned long>(geteuid()));
    unsetenv("KV_NAMESPACE_DIR");  // put back by the home
    EXPECT_EQ(named_object_folder(), own);
    // Neither removing XDG_RUNTIME_DIR nor pointing TMPDIR elsewhere changes the default folder.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", home_.file("tmp").c_str(), 1);
    EXPECT_EQ(named_object_folder(), own);
    EXPECT_EQ(named_mutex_folder(), own + "/mutex");
}

TEST_F(NamedMutexTest, AFolderOthersMayEnterOrAnotherUsersIsNeverUsed) {
    // The chmod sets exactly 0755 whatever the umask did to mkdir's mode, so other users can enter
    // the folder.
    const std::string open = home_.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    setenv("KV_NAMESPACE_DIR", open.c_str(), 1);
    // With the namespace pointed at that folder, creation is refused with ERROR_ACCESS_DENIED, and
    // make_private_folder declines to adopt it.
    EXPECT_EQ(CreateMutexA(false, "Global\\Refused"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(make_private_folder(open));
    // A link to a private folder is not that folder.
    const std::string link = home_.file("link");
    ASSERT_EQ(::symlink(home_.file("run").c_str(), link.c_str()), 0);
    EXPECT_FALSE(make_private_folder(link));
    // Creating a new private folder succeeds, and calling again on the folder it made succeeds
    // too.
    EXPECT_TRUE(make_private_folder(home_.file("made")));
    EXPECT_TRUE(make_private_folder(home_.file("made")));
}

TEST_F(NamedMutexTest, UnnamedMutexExcludesThreadsOnly) {
    // An unnamed mutex created as owned still shuts out another thread: that thread's 20 ms wait
    // times out.
    HANDLE mutex = CreateMutexA(true, nullptr);
    ASSERT_NE(mutex, nullptr);
    std::thread other([mutex] { EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT); });
    other.join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

}  // namespace
