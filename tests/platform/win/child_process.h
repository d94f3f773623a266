#pragma once
// Starting helper programs from tests: an argument vector, no shell, the
// test's environment (so a kvtest::TempHome is inherited); and capturing
// what a program writes to standard output or error.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvtest {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code, or -1 when it did not exit normally.
    int wait() {
        if (pid_ <= 0 || reaped_) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Kills it and waits; true when it died of the signal.
    bool killHard() {
        if (pid_ <= 0 || reaped_) return false;
        kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        reaped_ = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs a helper to its end and returns its exit code (-1: did not start or crashed).
inline int runChild(const std::vector<std::string>& args) {
    ChildProcess child(args);
    return child.started() ? child.wait() : -1;
}

// Sends a standard stream (fd 1 or 2) into a file until stop().
class StreamCapture {
public:
    StreamCapture(int fd, const std::string& path) : fd_(fd), path_(path) {
        std::fflush(fd == 1 ? stdout : stderr);
        saved_ = dup(fd);
        FILE* file = std::fopen(path.c_str(), "w");
        dup2(fileno(file), fd);
        std::fclose(file);
    }
    ~StreamCapture() { stop(); }
    std::string stop() {
        if (saved_ >= 0) {
            std::fflush(fd_ == 1 ? stdout : stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int fd_;
    std::string path_;
    int saved_ = -1;
};

// Waits until the file exists (the helpers signal readiness that way).
inline bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kvtest
