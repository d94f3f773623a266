#pragma once
// The program's log for one test of the media readers: the registry of the
// test's home names the all-users folder, so the log file lands there, and
// its lines are read back by priority.
#include <sstream>
#include <string>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace mediatest {

class MediaLog {
public:
    explicit MediaLog(const kvtest::TempHome& home) : home_(home) {
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home.commonAppData());
        utl::closelog();  // the next line opens this home's log file
        utl::setlogmask(0xFF);
    }
    ~MediaLog() { utl::closelog(); }
    MediaLog(const MediaLog&) = delete;
    MediaLog& operator=(const MediaLog&) = delete;

    // True when a line of the priority holds the text.
    bool has(int priority, const std::string& text) const {
        std::istringstream lines(
            kvtest::readFile(home_.commonAppData() + "/KivoroWorks/Kivoro.log"));
        const std::string mark = "<" + std::to_string(priority) + "> ";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    const kvtest::TempHome& home_;
};

}  // namespace mediatest
