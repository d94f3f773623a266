#pragma once
// The player as its own program, kv_player, with the real plug-in, as a
// child process of a test: its window at the player's usual place, its
// library in a given folder, its commands on a pipe to its standard input
// and its standard output in a file. It is killed when the object goes.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace kvtest::e2e {

class PlayerProgram {
public:
    PlayerProgram(const std::string& library, const std::string& output);
    ~PlayerProgram();
    PlayerProgram(const PlayerProgram&) = delete;
    PlayerProgram& operator=(const PlayerProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The player dies at once, as in a crash: no goodbye from the plug-in.
    bool crash();
    // The user quits the player; its exit code (-1 when it does not end).
    int quit();
    // Sends the signal; false when the player is not running.
    bool signal(int number);
    // Waits for the player's end; its exit code, -1 when a signal ended it
    // or it did not end within the limit (then it is killed).
    int waitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int commands_ = -1;
};

}  // namespace kvtest::e2e
