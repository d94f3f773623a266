#pragma once
// Shared by the application shell's tests: an isolated home whose registry
// names the all-users folder and the install directory, and the log file
// that the log writer fills there.
#include <string>

#include "tests/support/temp_home.h"

namespace kvtest {

class AppHome {
public:
    AppHome();
    ~AppHome();
    AppHome(const AppHome&) = delete;
    AppHome& operator=(const AppHome&) = delete;

    const TempHome& home() const { return home_; }
    std::string file(const std::string& relative) const { return home_.file(relative); }
    // The install directory, registered as HKLM "Software\\KivoroWorks\\Settings" "Path".
    std::string installDir() const { return home_.file("install"); }
    std::string userAppData() const { return home_.path() + "/home/.local/share"; }
    std::string commonAppData() const { return home_.commonAppData(); }

    // The whole log so far, and whether it has a line containing text.
    std::string log() const;
    bool logHas(const std::string& text) const;
    // Lines of the log that contain text.
    int logCount(const std::string& text) const;
    // Whether a line of that priority contains text ("\n" matches its end).
    bool logHasAt(int priority, const std::string& text) const;

    // Registers the player's program file (App Paths) and creates it.
    void installPlayer();
    // Copies the stand-in updater into <install>/updater with a configuration.
    void installUpdater(const std::string& config);

private:
    TempHome home_;
};

}  // namespace kvtest
