#pragma once
// The program's log for one test: an isolated home whose registry names the
// all-users folder, every priority let through, and the log file read back.
#include <string>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace kvtest {

class LogCapture {
public:
    explicit LogCapture(const TempHome& home) : home_(home) {
        utl::closelog();
        utl::setlogmask(0xFF);
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home.commonAppData());
    }
    ~LogCapture() { utl::closelog(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return readFile(home_.commonAppData() + "/KivoroWorks/Kivoro.log"); }
    bool contains(const std::string& piece) const {
        return text().find(piece) != std::string::npos;
    }
    // A line at `priority` that holds `piece`.
    bool containsAt(int priority, const std::string& piece) const {
        const std::string mark = "<" + std::to_string(priority) + "> ";
        std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(start, end - start);
            if (line.find(mark) != std::string::npos && line.find(piece) != std::string::npos)
                return true;
            start = end + 1;
        }
        return false;
    }

private:
    const TempHome& home_;
};

}  // namespace kvtest
