#pragma once
// KivoroApp as a child process of a test: started with an argument vector in
// the test's environment (its isolated home), its log read while it runs,
// and its end waited for with a limit.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

class ProgramProcess {
public:
    // logPath: the shared log the program writes.
    ProgramProcess(std::string program, std::string logPath);
    ~ProgramProcess();  // kills a program still running
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Standard output goes to stdoutPath, standard error to stderrPath when
    // one is given. False when it could not start.
    bool start(const std::vector<std::string>& args, const std::string& stdoutPath,
               const std::string& stderrPath = std::string());
    // The exit code; -1 when killed after the limit or ended by a signal.
    int waitForExit(std::chrono::milliseconds limit);
    // The signal that ended the last program waited for, 0 when none did
    // (or when the limit ended it).
    int endingSignal() const { return endingSignal_; }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    std::string log() const;
    bool logHas(const std::string& text) const;
    // Waits until the log holds text; each round calls tick (when given) first.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit,
                    const std::function<void()>& tick = {}) const;

private:
    std::string program_, logPath_;
    pid_t pid_ = -1;
    int endingSignal_ = 0;
};

// Waits for a child process's end; after the limit it is killed. Its exit
// code, -1 when it was killed or ended by a signal (then *endingSignal, when
// given, is that signal; 0 otherwise).
int waitForChild(pid_t pid, std::chrono::milliseconds limit, int* endingSignal = nullptr);

// Waits until done() holds, calling tick between the checks.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& tick = {});

}  // namespace kvtest
