/*
 * Implements AppHome. The constructor creates the all-users and install directories and writes
 * their paths into registry values. The log helpers read back the file that the log writer keeps
 * under the all-users folder. installPlayer and installUpdater put program files into the install
 * directory for the executable tests.
 */
#include "tests/app/shell/app_test_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/win/registry.h"
#include "utl/log/syslog.h"

namespace kvtest {

namespace fs = std::filesystem;

AppHome::AppHome() {
    fs::create_directories(home_.commonAppData());
    fs::create_directories(installDir());
    win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                             "Common AppData", home_.commonAppData());
    win::registry_set_string(win::HKEY_LOCAL_MACHINE, "Software\\KivoroWorks\\Settings", "Path",
                             installDir());
    utl::closelog();  // the writer opens the file of this home on the next line
}

// Closes the log again, so no open log handle outlives this home.
AppHome::~AppHome() { utl::closelog(); }

std::string AppHome::log() const {
    return readFile(home_.commonAppData() + "/KivoroWorks/Kivoro.log");
}

bool AppHome::logHas(const std::string& text) const { return logCount(text) > 0; }

// Counts lines, not occurrences: a line that contains text twice counts once.
int AppHome::logCount(const std::string& text) const {
    std::istringstream in(log());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool AppHome::logHasAt(int priority, const std::string& text) const {
    // Priority 5 gives the prefix "<5> ", and text is searched for only after the first such
    // prefix on the line; logHasAt(3, "failed\n") matches a line that contains "<3> " and ends in
    // failed.
    const std::string level = "<" + std::to_string(priority) + "> ";
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) {
        line += '\n';  // so text may name the line's end
        const auto at = line.find(level);
        if (at != std::string::npos && line.find(text, at + level.size()) != std::string::npos)
            return true;
    }
    return false;
}

void AppHome::installPlayer() {
    const std::string program = installDir() + "/player";
    writeFile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0700);
    // The empty value name sets the key's default value to the program path.
    win::registry_set_string(win::HKEY_LOCAL_MACHINE,
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe",
                             "", program);
}

void AppHome::installUpdater(const std::string& config) {
    const std::string dir = installDir() + "/updater";
    fs::create_directories(dir);
    // overwrite_existing lets the copy replace an updater left by an earlier call.
    fs::copy_file(KV_UPDATER_PROGRAM, dir + "/updater", fs::copy_options::overwrite_existing);
    ::chmod((dir + "/updater").c_str(), 0700);
    writeFile(dir + "/updater.conf", config);
}

}  // namespace kvtest
