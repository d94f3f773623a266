#pragma once
// The player program kv_player, with the real plug-in, run over a library
// folder as a user runs it: its commands all sent in one write to its
// standard input (which stays open: only the commands end it), its standard
// output and error in a file, its end awaited with a generous bound. The
// window system's desktop file and the plug-in's pipes are the test home's
// own (KV_DESKTOP_FILE, KV_NAMESPACE_DIR, set by the caller's environment).
// A run may be stopped at a kill point's moment (a "stop:" rule, given to
// the program alone): the test acts then, and lets it go on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"

extern char** environ;

namespace kvtest {

struct PlayerProgramRun {
    int exitCode = -1;  // -1: it did not end by itself within the bound
    std::string output;
};

// Where the program stops (KV_PLAYER_KILL_POINTS, kill_points.h, for it
// alone), and what the test does while it is stopped there.
struct PlayerProgramStop {
    std::string rules;
    std::function<void()> meanwhile;
};

inline PlayerProgramRun runPlayerProgram(const std::string& folder, const std::string& commands,
                                         const std::string& outputFile,
                                         const PlayerProgramStop* stop = nullptr) {
    PlayerProgramRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args{KV_PLAYER_PROGRAM, "--plugin", IKIVORO_PATH, "--library", folder};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The test's own process never takes the rules (its kill points would
    // stop it).
    std::vector<std::string> environment;
    for (char** each = environ; *each != nullptr; ++each)
        if (std::string(*each).rfind("KV_PLAYER_KILL_POINTS=", 0) != 0)
            environment.push_back(*each);
    if (stop != nullptr) environment.push_back("KV_PLAYER_KILL_POINTS=" + stop->rules);
    std::vector<char*> envp;
    for (std::string& each : environment) envp.push_back(each.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (pid > 0 && ::write(fds[1], commands.data(), commands.size()) ==
                       static_cast<ssize_t>(commands.size())) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        pid_t ended = 0;
        for (;;) {
            ended = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (ended == pid && WIFSTOPPED(status) && stop != nullptr) {
                if (stop->meanwhile) stop->meanwhile();
                ::kill(pid, SIGCONT);
                continue;
            }
            if (ended != 0 || std::chrono::steady_clock::now() >= bound) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ended == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = -1;
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[1]);
    run.output = readFile(outputFile);
    return run;
}

}  // namespace kvtest
