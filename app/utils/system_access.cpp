/*
 * Thin wrappers: the registry reader's C string is copied into a std::string, and the folder
 * queries are forwarded to the known-folder helper.
 */
#include "app/utils/system_access.h"

#include <cstdlib>

#include "platform/win/known_folders.h"
#include "utl/sys/registry_util.h"

namespace kvapp {

std::string readMachineRegString(const std::string& subkey, const std::string& name) {
    char* text = utl::RegistryUtil::GetRegString(win::HKEY_LOCAL_MACHINE, subkey.c_str(),
                                                 name.c_str(), 1);
    // A missing value comes back null and becomes an empty string. A returned buffer is freed here
    // after it is copied.
    if (!text) return "";
    std::string out(text);
    std::free(text);
    return out;
}

std::string userAppDataFolder() { return win::known_folder(win::KnownFolder::UserAppData); }

std::string commonAppDataFolder() { return win::known_folder(win::KnownFolder::CommonAppData); }

}  // namespace kvapp
