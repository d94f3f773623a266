#pragma once
// Windows' well-known folders on the XDG base directories:
//   user application data  -> $XDG_DATA_HOME, else $HOME/.local/share
//   all-users app data     -> the registry value "Common AppData" under the
//                             HKLM key that ends in "Explorer\Shell Folders";
//                             like on a fresh system it always has a value:
//                             by default "common-appdata" in $XDG_STATE_HOME
//                             (else $HOME/.local/state), made when first asked
//   documents              -> $HOME
//   temporary files        -> $TMPDIR, else /tmp
// Paths have no trailing '/', except GetTempPathA's, which ends with one as
// the Windows call's ends with a separator.
//
// Threads: any thread.
#include <string>

#include "platform/win/types.h"

namespace win {

enum class KnownFolder { UserAppData, CommonAppData, Documents, Temp };

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCommonAppDataValue = "Common AppData";

// The default of the all-users folder; "" without XDG_STATE_HOME and HOME.
std::string default_common_app_data();

// The folder, or "" when it cannot be determined (no HOME, no registry value).
std::string known_folder(KnownFolder folder);

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr DWORD MAX_PATH = 260;
using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Copies the folder (at most MAX_PATH characters and a NUL) into path.
HRESULT SHGetFolderPathA(void* window, int csidl, void* token, DWORD flags, char* path);
// The temporary folder with a trailing '/'; returns its length, the needed
// size (NUL included) when size is too small, or 0 on failure.
DWORD GetTempPathA(DWORD size, char* buffer);

}  // namespace win
