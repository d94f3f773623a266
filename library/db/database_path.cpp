#include "library/db/database_path.h"

#include <cstdlib>

juce::String userApplicationDataFolder() {
    const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return juce::String::fromUTF8(xdgDataHome);
    // Relative or missing XDG paths are ignored, as the XDG rules say.
    const char* home = std::getenv("HOME");
    const juce::String homeFolder =
        (home != nullptr && home[0] == '/')
            ? juce::String::fromUTF8(home)
            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    return homeFolder + "/.local/share";
}

juce::String defaultDatabasePath() {
    return userApplicationDataFolder() + "/KivoroWorks/CleanupDB";
}
