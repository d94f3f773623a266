/*
 * Starts programs with posix_spawn and wraps each child in a PosixProcess that tracks whether its
 * status has been collected. waitFor and the destructor both reap through waitpid, and once
 * reaped_ is set the stored status answers exitCode without another waitpid. A handle destroyed
 * while its child still runs hands the pid to a detached thread that blocks until the child ends.
 */
#include "platform/win/desktop/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// The parent's environment, passed unchanged to every child.
extern char** environ;

namespace desktop {
namespace {

class PosixProcess final : public RunningProcess {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    ~PosixProcess() override {
        if (reaped_) return;
        if (tryReap()) return;
        // Still running: someone must collect its status when it ends.
        pid_t pid = pid_;
        std::thread([pid] {
            int status = 0;
            // waitpid is retried only when a signal interrupted it; any other failure ends the
            // thread.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    PosixProcess(const PosixProcess&) = delete;
    PosixProcess& operator=(const PosixProcess&) = delete;

    int processId() const override { return static_cast<int>(pid_); }

    WaitResult waitFor(int timeoutMs) override {
        if (reaped_) return WaitResult::kExited;
        if (timeoutMs < 0) {
            int status = 0;
            pid_t r;
            while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
            }
            // A result other than the pid, such as failure with ECHILD, is reported as kFailed and
            // leaves the handle unreaped.
            if (r != pid_) return WaitResult::kFailed;
            keep(status);
            return WaitResult::kExited;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The pause doubles while under 5 ms: 200, 400, 800, 1600, 3200 and then 6400 µs, where it
        // stays. The deadline is checked after each poll, so a timeout of 0 still polls once.
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                keep(status);
                return WaitResult::kExited;
            }
            // waitpid returns 0 while the child still runs, and EINTR also just polls again.
            if (r < 0 && errno != EINTR) return WaitResult::kFailed;
            if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(5)) pause *= 2;
        }
    }

    bool exitCode(int* code) const override {
        // A child ended by a signal is reaped but has no exit code; keep stored -1 for it.
        if (!reaped_ || !exitedNormally_) return false;
        if (code) *code = exitCode_;
        return true;
    }

private:
    bool tryReap() {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            keep(status);
            return true;
        }
        return false;
    }
    void keep(int status) {
        reaped_ = true;
        exitedNormally_ = WIFEXITED(status);
        exitCode_ = exitedNormally_ ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_;
    bool reaped_ = false;
    bool exitedNormally_ = false;
    int exitCode_ = -1;
};

class PosixRunner final : public ProcessRunner {
public:
    std::unique_ptr<RunningProcess> start(const ProcessStart& what, int* error) override {
        if (what.program.empty()) {
            if (error) *error = ENOENT;
            return nullptr;
        }
        std::vector<char*> argv;
        // The pointers borrow from `what`, which outlives the spawn call; the const_cast only
        // meets the char* signature of posix_spawn.
        argv.push_back(const_cast<char*>(what.program.c_str()));
        for (const auto& a : what.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!what.workingDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, what.workingDir.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The child starts with default signal handling, whatever ours is.
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        pid_t pid = 0;
        // A program name without a slash goes through posix_spawnp, which searches PATH; a name
        // with one is used as a path.
        const bool bare = what.program.find('/') == std::string::npos;
        int rc = bare ? posix_spawnp(&pid, what.program.c_str(), &actions, &attr, argv.data(),
                                     environ)
                      : posix_spawn(&pid, what.program.c_str(), &actions, &attr, argv.data(),
                                    environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        // The spawn functions return an error number rather than setting errno, so rc is what the
        // caller receives.
        if (rc != 0) {
            if (error) *error = rc;
            return nullptr;
        }
        return std::make_unique<PosixProcess>(pid);
    }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
    static PosixRunner runner;
    return runner;
}

}  // namespace desktop
