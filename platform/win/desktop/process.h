#pragma once
// Starting other programs: the updater, the player and the system's URL
// opener. Programs are always started from an argument vector, never
// through a shell.
//
// Threads: any thread may start or wait. A RunningProcess belongs to the
// thread that holds it. Closing a handle never stops the process; a child
// that is still running is reaped in the background once it ends, so no
// zombie is left behind.
#include <memory>
#include <string>
#include <vector>

namespace desktop {

enum class WaitResult { kExited, kTimedOut, kFailed };

class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    virtual int processId() const = 0;
    // Waits at most timeoutMs (negative: without limit) for the process to end.
    virtual WaitResult waitFor(int timeoutMs) = 0;
    // The exit code once the process has ended normally; false while it runs
    // or when it was ended by a signal.
    virtual bool exitCode(int* code) const = 0;
};

struct ProcessStart {
    std::string program;            // path, or a bare name looked up on PATH
    std::vector<std::string> args;  // arguments after the program name
    std::string workingDir;         // empty: the caller's
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program. On failure returns null and stores an errno value
    // in *error when error is not null.
    virtual std::unique_ptr<RunningProcess> start(const ProcessStart& what, int* error) = 0;
};

// The process runner of the operating system (posix_spawn).
ProcessRunner& systemProcessRunner();

}  // namespace desktop
