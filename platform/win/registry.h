#pragma once
// The registry stand-in: one small text file of values, read afresh on every
// query so that every process sees the same values.
//
// File: $KV_REGISTRY_FILE, else $XDG_CONFIG_HOME/kivoro/registry.txt, else
// $HOME/.config/kivoro/registry.txt. One value per line:
//
//   <root>\<key path>\<value name>=<type>:<data>
//
// for example
//
//   HKLM\Software\KivoroWorks\Kivoro\Path=sz:/opt/kivoro
//   HKCU\Software\KivoroWorks\Kivoro\Count=dword:42
//
// The value name is the text after the last backslash before "=". Roots are
// HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), HKEY_CLASSES_ROOT
// (HKCR) and HKEY_USERS (HKU). Types: "sz" (a string, the rest of the line)
// and "dword" (a decimal or 0x-hexadecimal 32-bit number). Keys and value
// names compare without regard to case. Blank lines and lines starting with
// '#' or ';' are ignored. A key exists when a value lies under it.
//
// Threads: all functions may be called from any thread. Writers replace the
// file atomically (a temporary file renamed over it).
#include <cstddef>
#include <string>

#include "platform/win/types.h"

namespace win {

struct RegistryKey;
using HKEY = RegistryKey*;

extern RegistryKey* const HKEY_CLASSES_ROOT;
extern RegistryKey* const HKEY_CURRENT_USER;
extern RegistryKey* const HKEY_LOCAL_MACHINE;
extern RegistryKey* const HKEY_USERS;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;

// These return ERROR_SUCCESS or an error code, as the registry calls do
// (they do not set the thread's last error).
//
// Opens root\subkey; *result must be closed with RegCloseKey. A missing key
// gives ERROR_FILE_NOT_FOUND.
LONG RegOpenKeyExA(HKEY root, const char* subkey, DWORD options, DWORD access, HKEY* result);
// With data null, stores the type and the size in bytes (a string's size
// includes its terminating NUL). With a buffer too small for the value,
// stores the needed size and gives ERROR_MORE_DATA. A missing value gives
// ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                      unsigned char* data, DWORD* size);
LONG RegCloseKey(HKEY key);

// Writers, for set-up, the demo and tests.
bool registry_set_string(HKEY root, const std::string& subkey, const std::string& valueName,
                         const std::string& value);
bool registry_set_dword(HKEY root, const std::string& subkey, const std::string& valueName,
                        DWORD value);
bool registry_delete_value(HKEY root, const std::string& subkey, const std::string& valueName);

// Splits "<root>\<key path>\<value name>" (the file's own notation) into
// its parts; false for an unknown root or a path without a value name part.
bool registry_split_path(const std::string& fullPath, HKEY* root, std::string* subkey,
                         std::string* valueName);

// The file in use.
std::string registry_file_path();
// The number of keys opened and not yet closed (for leak checks in tests).
std::size_t registry_open_key_count();

}  // namespace win
