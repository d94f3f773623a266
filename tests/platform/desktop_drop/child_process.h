#pragma once
// Programs the drop tests start: the kv_drop_files tool, run to its end, and
// a JUCE application that takes drops, run until the test ends. No shell;
// the test's environment.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

struct ToolRun {
    int exitCode = -1;  // -1: did not start or did not exit normally
    std::string stderrText;
};

// Runs kv_drop_files with `args` in `folder`, calling `whileRunning` until
// it exits (a test with a JUCE window turns its message loop there).
ToolRun runDropTool(const std::vector<std::string>& args, const std::filesystem::path& folder,
                    const std::function<void()>& whileRunning = {});

// A program running in the background; killed and reaped when destroyed.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace kvtest
