/*
 * Runs kv_player as a child process whose standard input is the write end of a pipe and whose
 * standard output goes to the given file. Commands such as "quit" are lines written to that pipe.
 * Each way of ending the child reaps it and sets pid_ to -1, so later calls return at once and the
 * destructor neither kills nor waits again.
 */
#include "tests/app/e2e/player_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/app/e2e/program_process.h"
#include "tests/app/e2e/program_with_player.h"

extern char** environ;

namespace kvtest::e2e {

using namespace std::chrono_literals;

PlayerProgram::PlayerProgram(const std::string& library, const std::string& output) {
    int fds[2];
    // When the pipe cannot be made, pid_ stays -1 and started() is false.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end becomes the child's standard input; dup2 clears close-on-exec on descriptor 0,
    // while both original ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::string rect = std::to_string(kPlayerRect.x) + "," + std::to_string(kPlayerRect.y) +
                             "," + std::to_string(kPlayerRect.width) + "," +
                             std::to_string(kPlayerRect.height);
    std::vector<std::string> args{KV_PLAYER_PROGRAM, "--plugin", IKIVORO_PATH, "--library",
                                  library,           "--rect",   rect};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    commands_ = fds[1];
}

PlayerProgram::~PlayerProgram() {
    if (commands_ >= 0) ::close(commands_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PlayerProgram::crash() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    const bool died = ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status);
    pid_ = -1;
    return died;
}

int PlayerProgram::quit() {
    if (pid_ <= 0) return -1;
    const std::string command = "quit\n";
    // When the command cannot be written, -1 comes back without waiting for the child.
    if (::write(commands_, command.data(), command.size()) < 0) return -1;
    return waitForExit(60s);
}

bool PlayerProgram::signal(int number) {
    return pid_ > 0 && ::kill(pid_, number) == 0;
}

int PlayerProgram::waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const int code = waitForChild(pid_, limit);
    pid_ = -1;
    return code;
}

}  // namespace kvtest::e2e
