#pragma once
// A fixture for log-writer tests: an isolated home whose registry names the
// all-users folder, a writer reset to its load-time state, and helpers to
// read the log (StreamCapture, from child_process.h, captures standard
// output and error).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace kvtest {

constexpr char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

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
