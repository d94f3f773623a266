#pragma once
// A fixture for log-writer tests: an isolated home whose registry names the
// all-users folder, a writer reset to its load-time state, and helpers to
// read the log and capture standard output and error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace kvtest {

constexpr char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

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
        return readFile(path_);
    }

private:
    int fd_;
    std::string path_;
    int saved_ = -1;
};

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        utl::closelog();
        utl::setlogmask(0xFF);
        setCommonAppData(home_.commonAppData());
    }
    void TearDown() override {
        utl::closelog();
        utl::setlogmask(0xFF);
    }

    void setCommonAppData(const std::string& folder) {
        ASSERT_TRUE(win::registry_set_string(win::HKEY_LOCAL_MACHINE, kShellFolders,
                                             "Common AppData", folder));
    }
    std::string logFolder() const { return home_.commonAppData() + "/KivoroWorks"; }
    std::string logPath() const { return logFolder() + "/Kivoro.log"; }
    std::string readLog() const { return readFile(logPath()); }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::string text = readLog(), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    TempHome home_;
};

}  // namespace kvtest
