/*
 * Prepares an engine home for one test. It creates the common app-data folder, points the
 * registry's "Common AppData" shell-folder value at it, and closes the log so the next writer
 * opens this home's file. It then logs every level until the destructor restores the previous mask
 * and closes the log again.
 */
#include "tests/engine/support/engine_home.h"

#include <filesystem>
#include <sstream>

#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace kvtest {

EngineHome::EngineHome() {
    std::filesystem::create_directories(home_.commonAppData());
    win::registry_set_string(
        win::HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData",
        home_.commonAppData());
    utl::closelog();  // the writer opens this home's log file on the next line
    previousMask_ = utl::setlogmask(255);
}

EngineHome::~EngineHome() {
    utl::setlogmask(previousMask_);
    utl::closelog();
}

std::string EngineHome::log() const {
    return home_.logText();
}

int EngineHome::logCount(const std::string& text) const {
    return home_.logCount(text);
}

}  // namespace kvtest
