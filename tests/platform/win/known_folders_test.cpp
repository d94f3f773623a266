/*
 * Checks how Windows known folders map onto the XDG layout of a TempHome. known_folder and
 * SHGetFolderPathA must agree. The all-users folder comes from the registry Shell Folders value
 * when that is set, and otherwise from a default created under XDG_STATE_HOME or HOME. The temp
 * path comes from TMPDIR, else /tmp. The second test also checks that no registry key is left
 * open.
 */
#include "platform/win/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/registry.h"
#include "tests/support/temp_home.h"

namespace {

using namespace win;

// With the registry value set, CommonAppData is that value, while user data, documents and temp
// come from the TempHome's own folders.
TEST(KnownFolders, MapOntoTheXdgFolders) {
    kvtest::TempHome home;
    ASSERT_TRUE(registry_set_string(
        HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
        "Common AppData", home.commonAppData()));
    EXPECT_EQ(known_folder(KnownFolder::UserAppData), home.path() + "/home/.local/share");
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), home.commonAppData());
    EXPECT_EQ(known_folder(KnownFolder::Documents), home.path() + "/home");
    EXPECT_EQ(known_folder(KnownFolder::Temp), home.path() + "/tmp");

    char path[MAX_PATH + 1];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), home.commonAppData());
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), home.path() + "/home/.local/share");
    // A folder id the mapping does not know gives E_INVALIDARG.
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);

    char temp[MAX_PATH + 1];
    // The returned length leaves out the terminating zero and the path ends in a slash; given only
    // 3 bytes, the call instead returns the size needed, length plus one.
    DWORD length = GetTempPathA(sizeof temp, temp);
    EXPECT_EQ(std::string(temp), home.path() + "/tmp/");
    EXPECT_EQ(length, std::string(temp).size());
    EXPECT_EQ(GetTempPathA(3, temp), length + 1);
}

TEST(KnownFolders, FallBackWhenVariablesAreMissing) {
    kvtest::TempHome home;
    // Without XDG_DATA_HOME the user folder falls back to HOME/.local/share; without TMPDIR temp
    // is /tmp.
    unsetenv("XDG_DATA_HOME");
    unsetenv("TMPDIR");
    EXPECT_EQ(known_folder(KnownFolder::UserAppData), home.path() + "/home/.local/share");
    EXPECT_EQ(known_folder(KnownFolder::Temp), "/tmp");
    // Without the registry value the all-users folder is the fresh system's
    // default, made on first use: in XDG_STATE_HOME, else in HOME.
    const std::string common = home.path() + "/home/.local/state/common-appdata";
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), common);
    EXPECT_TRUE(std::filesystem::is_directory(common));
    char path[MAX_PATH + 1];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), common);
    // With XDG_STATE_HOME removed, the HOME fallback lands on the same path, HOME/.local/state.
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), common);
    // A new XDG_STATE_HOME moves the default at once, so it is worked out on every call.
    setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), home.path() + "/state/common-appdata");
    // A value that the registry file sets wins over the default.
    ASSERT_TRUE(registry_set_string(HKEY_LOCAL_MACHINE, kShellFoldersKey, kCommonAppDataValue,
                                    home.commonAppData()));
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), home.commonAppData());
    // Without any home there is no folder at all.
    ASSERT_TRUE(registry_delete_value(HKEY_LOCAL_MACHINE, kShellFoldersKey, kCommonAppDataValue));
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    // With no registry value and no HOME both calls fail, one with an empty string, the other with
    // E_FAIL.
    EXPECT_EQ(known_folder(KnownFolder::CommonAppData), "");
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), E_FAIL);
    setenv("HOME", (home.path() + "/home").c_str(), 1);
    // A relative value is not a folder.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(known_folder(KnownFolder::UserAppData), home.path() + "/home/.local/share");
    // Every key these lookups opened must have been closed again.
    EXPECT_EQ(registry_open_key_count(), 0u);
}

}  // namespace
