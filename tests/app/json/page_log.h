#pragma once
// An isolated home with the log writer pointed into it, for tests that read
// what the page code logged. The mask starts at 63 (as the program runs);
// tests that look at debug lines widen it.
#include <string>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"
#include "utl/log/syslog.h"

namespace kvtest {

class PageLog {
public:
    PageLog() {
        win::registry_set_string(
            win::HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            "Common AppData", home_.commonAppData());
        utl::closelog();
        utl::openlog("kvtest", 0, 0);
        utl::setlogmask(63);
    }
    ~PageLog() {
        utl::closelog();
        utl::setlogmask(0xFF);
    }
    PageLog(const PageLog&) = delete;
    PageLog& operator=(const PageLog&) = delete;

    void showDebugLines() { utl::setlogmask(0xFF); }
    std::string text() const { return readFile(home_.commonAppData() + "/KivoroWorks/Kivoro.log"); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    const TempHome& home() const { return home_; }

private:
    TempHome home_;
};

}  // namespace kvtest
