/*
 * Runs a program as a child process through posix_spawn, with standard output and optionally
 * standard error written to files, and polls for its end with a time limit. ProgramProcess holds
 * one child pid: start sets it, waitForExit reaps and clears it, and the destructor kills and
 * reaps any child still held. The log helpers reread the whole log file at each call, and
 * waitUntil is the polling loop behind waitForLog.
 */
#include "tests/app/e2e/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "tests/support/temp_home.h"

extern char** environ;

namespace kvtest {

using namespace std::chrono_literals;

ProgramProcess::ProgramProcess(std::string program, std::string logPath)
    : program_(std::move(program)), logPath_(std::move(logPath)) {}

ProgramProcess::~ProgramProcess() {
    // A child still held is killed and reaped so no stray program outlives the test; after
    // waitForExit pid_ is -1 and nothing is sent.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ProgramProcess::start(const std::vector<std::string>& args, const std::string& stdoutPath,
                           const std::string& stderrPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is truncated at each start, so it holds only this run's output; without stderrPath
    // the child keeps the test's own standard error.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copy gives writable buffers, since argv takes char*; they stay alive until posix_spawn
    // has returned.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(program_.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path is used as given, with no search of PATH, and the child gets the test's current
    // environment, including variables set just before the start.
    const int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

int ProgramProcess::waitForExit(std::chrono::milliseconds limit) {
    endingSignal_ = 0;
    if (pid_ <= 0) return -1;
    const int code = waitForChild(pid_, limit, &endingSignal_);
    // Cleared even on a timeout, since waitForChild has then killed and reaped the child.
    pid_ = -1;
    return code;
}

std::string ProgramProcess::log() const {
    return readFile(logPath_);
}

bool ProgramProcess::logHas(const std::string& text) const {
    return log().find(text) != std::string::npos;
}

bool ProgramProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit,
                                const std::function<void()>& tick) const {
    return waitUntil([&] { return logHas(text); }, limit, tick);
}

int waitForChild(pid_t pid, std::chrono::milliseconds limit, int* endingSignal) {
    if (endingSignal) *endingSignal = 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        // Past the limit the child is killed and reaped with a blocking wait, and *endingSignal
        // stays 0.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        // Polls every 10 ms, so a 60 s limit means about 6000 checks.
        std::this_thread::sleep_for(10ms);
    }
    if (WIFSIGNALED(status) && endingSignal) *endingSignal = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& tick) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // tick runs before each check, so even a zero limit gives one tick and one check before
        // false.
        if (tick) tick();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace kvtest
