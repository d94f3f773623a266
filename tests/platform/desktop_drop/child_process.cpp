/*
 * Runs helper programs as child processes for the drop tests. runDropTool spawns the drop tool in
 * a given folder with its standard error sent to a file. It then polls for the tool's exit while
 * calling an optional callback, and returns the exit code and the captured error text.
 * BackgroundProgram starts a program that runs until the object is destroyed, when it is killed
 * and reaped.
 */
#include "tests/platform/desktop_drop/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kvtest {

namespace {

// The pointers point into the strings' buffers, so args must stay alive and unchanged while argv
// is in use. The trailing null ends the list, as posix_spawn requires.
std::vector<char*> argumentVector(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

ToolRun runDropTool(const std::vector<std::string>& args, const std::filesystem::path& folder,
                    const std::function<void()>& whileRunning) {
    const auto errors = folder / "tool-stderr.txt";
    std::vector<std::string> all = {KV_DROP_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    auto argv = argumentVector(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child first changes into folder and then opens file descriptor 2 on the error file,
    // truncating any earlier run's text.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    // A failed spawn returns the ToolRun as default-constructed, without waiting.
    if (rc != 0) return run;
    // The tool bounds its own run with --timeout (10 s unless given).
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // The callback runs between polls and should return promptly, since the exit is seen only
        // on the next waitpid. Without a callback the loop sleeps 10 ms per poll.
        if (whileRunning)
            whileRunning();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A tool ended by a signal reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors);
    run.stderrText.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args) {
    // Copied because argumentVector needs modifiable strings. argv[0] is used as the program path,
    // and posix_spawn does not look it up in PATH.
    auto copy = args;
    auto argv = argumentVector(copy);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0) return;
    // The child is killed and then reaped, so no zombie is left behind. A failed spawn leaves pid_
    // at -1 and skips this.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace kvtest
