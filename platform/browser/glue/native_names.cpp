/*
 * Turns Windows library names into shared-object names and builds the fixed development folders
 * under the user's data folder. The environment is read again on every call, so later changes to
 * it are seen.
 */
#include "platform/browser/glue/native_names.h"

#include <cstdlib>

namespace xre {

std::string nativeLibraryName(const std::string& windowsName) {
    const std::string suffix = ".dll";
    // A name no longer than ".dll", or not ending in it, comes back unchanged; "xul.dll" drops its
    // last 4 characters to "xul" and becomes "libxul.so".
    if (windowsName.size() <= suffix.size() ||
        windowsName.compare(windowsName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return windowsName;
    return "lib" + windowsName.substr(0, windowsName.size() - suffix.size()) + ".so";
}

std::string userDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute $XDG_DATA_HOME is used; with $HOME also unset the result is
    // "/.local/share".
    if (data != nullptr && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string devFolder() {
    return userDataFolder() + "/kivoro";
}
std::string devLogFolder() {
    return devFolder() + "/logs";
}
std::string xreRuntimeFolder() {
    return userDataFolder() + "/XulRunner/xre";
}
std::string xreSdkFolder() {
    return userDataFolder() + "/XulRunner/xulrunner-sdk/bin";
}

}  // namespace xre
