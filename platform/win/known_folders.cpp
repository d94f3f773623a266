#include "platform/win/known_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/last_error.h"
#include "platform/win/registry.h"

namespace win {

namespace {

// Unset variables and relative values give "", so a relative HOME never yields a path; trailing
// slashes are trimmed but a lone "/" stays, e.g. "/home/a//" becomes "/home/a".
std::string absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return {};
    std::string path(value);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Makes path and its parents (0755); true when it is a folder afterwards.
bool make_folders(const std::string& path) {
    // Calls mkdir on each prefix that ends before a '/' and on the whole path, e.g. "/a/b" tries
    // "/a" and then "/a/b"; mkdir failures such as EEXIST are ignored because the final stat
    // decides the result.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads the value in two passes, first for its type and size with no buffer, then into a buffer of
// exactly that size.
std::string common_app_data() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShellFoldersKey, 0, KEY_READ, &key) !=
        static_cast<LONG>(ERROR_SUCCESS))
        return {};
    std::string result;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Only a REG_SZ longer than its terminator is accepted; the reported size counts the NUL, so
    // the buffer has room for it.
    if (RegQueryValueExA(key, kCommonAppDataValue, nullptr, &type, nullptr, &size) ==
            static_cast<LONG>(ERROR_SUCCESS) &&
        type == REG_SZ && size > 1) {
        std::string value(size, '\0');
        // Assigning through c_str() stops at the first NUL, which drops the terminator copied from
        // the registry.
        if (RegQueryValueExA(key, kCommonAppDataValue, nullptr, &type,
                             reinterpret_cast<unsigned char*>(&value[0]),
                             &size) == static_cast<LONG>(ERROR_SUCCESS))
            result = value.c_str();
    }
    // The key is closed on every path once it has been opened, whether or not the value was read.
    RegCloseKey(key);
    // The default folder exists on every system; ours is made on first use.
    if (!result.empty() && result == default_common_app_data() && !make_folders(result)) return {};
    return result;
}

}  // namespace

// An absolute XDG_STATE_HOME wins, else HOME is used; e.g. HOME=/home/a alone gives
// "/home/a/.local/state/common-appdata".
std::string default_common_app_data() {
    std::string state = absolute_env("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = absolute_env("HOME");
        if (home.empty()) return {};
        state = home + "/.local/state";
    }
    return state + "/common-appdata";
}

std::string known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::UserAppData: {
            std::string data = absolute_env("XDG_DATA_HOME");
            if (!data.empty()) return data;
            std::string home = absolute_env("HOME");
            return home.empty() ? std::string() : home + "/.local/share";
        }
        case KnownFolder::CommonAppData:
            return common_app_data();
        case KnownFolder::Documents:
            return absolute_env("HOME");
        // Temp is never empty because of the "/tmp" fallback, which GetTempPathA relies on when it
        // reads value.back().
        case KnownFolder::Temp: {
            std::string tmp = absolute_env("TMPDIR");
            return tmp.empty() ? std::string("/tmp") : tmp;
        }
    }
    // Reached only for a value outside the enum's four cases.
    return {};
}

HRESULT SHGetFolderPathA(void*, int csidl, void*, DWORD, char* path) {
    if (path == nullptr) return E_INVALIDARG;
    KnownFolder folder;
    // Bits above the low byte are ignored, so a CSIDL value with flag bits ORed in still selects
    // its folder.
    switch (csidl & 0xFF) {
        case CSIDL_PERSONAL:
            folder = KnownFolder::Documents;
            break;
        case CSIDL_APPDATA:
            folder = KnownFolder::UserAppData;
            break;
        case CSIDL_COMMON_APPDATA:
            folder = KnownFolder::CommonAppData;
            break;
        default:
            return E_INVALIDARG;
    }
    std::string value = known_folder(folder);
    // The path plus its NUL must fit in MAX_PATH bytes, so at most 259 characters; on failure path
    // is set to "" so the caller never reads stale text.
    if (value.empty() || value.size() >= MAX_PATH) {
        path[0] = '\0';
        return E_FAIL;
    }
    std::memcpy(path, value.c_str(), value.size() + 1);
    return S_OK;
}

DWORD GetTempPathA(DWORD size, char* buffer) {
    std::string value = known_folder(KnownFolder::Temp);
    if (value.back() != '/') value += '/';
    // The length includes the trailing '/', e.g. "/tmp/" is 5, so a buffer of fewer than 6 bytes
    // returns 6 with ERROR_INSUFFICIENT_BUFFER, while success returns 5; callers tell the cases
    // apart by comparing the result with size.
    if (buffer == nullptr || size < value.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(value.size() + 1);
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

}  // namespace win
