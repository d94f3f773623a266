/*
 * Tests the file-backed registry, a text file of "ROOT\path\Name=type:value" lines. It is read
 * through RegOpenKeyExA and RegQueryValueExA and changed through the registry_set and
 * registry_delete functions or the command-line tool. The fixture's query helper performs the
 * size-then-data read and turns any failure into "<error N>", so each check is one string
 * comparison. TempHome supplies the file location, and TearDown requires every opened key to have
 * been closed.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/fault_injection.h"
#include "tests/platform/win/child_process.h"
#include "tests/support/temp_home.h"

namespace {

using namespace win;

// The key of the shell-folder values under HKEY_LOCAL_MACHINE. Its "Common AppData" value has a
// default even when the file is absent.
constexpr char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(registry_open_key_count(), 0u); }

    void writeRegistry(const std::string& text) {
        // This replaces the whole registry file. An ASSERT in a void helper ends only the helper,
        // not the calling test.
        ASSERT_TRUE(kvtest::writeFile(home_.registryFile(), text));
    }
    // The value as a string, or "<error N>".
    std::string query(HKEY root, const char* subkey, const char* name, DWORD* type = nullptr) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(root, subkey, 0, KEY_READ, &key);
        // When the open fails there is no key to close, so the code is returned at once.
        if (rc != 0) return "<error " + std::to_string(rc) + ">";
        DWORD size = 0;
        DWORD value_type = 0;
        // A null data pointer asks only for the type and the needed size.
        rc = RegQueryValueExA(key, name, nullptr, &value_type, nullptr, &size);
        std::string result;
        if (rc == 0) {
            // The buffer is exactly the reported size. String values include their terminating
            // NUL, so "yes" comes back as the 4 bytes "yes\0".
            std::vector<unsigned char> data(size);
            rc = RegQueryValueExA(key, name, nullptr, &value_type, data.data(), &size);
            result.assign(data.begin(), data.end());
        }
        // The key is closed on every path after a successful open, otherwise TearDown's key count
        // would fail.
        RegCloseKey(key);
        if (type != nullptr) *type = value_type;
        return rc == 0 ? result : "<error " + std::to_string(rc) + ">";
    }

    kvtest::TempHome home_;
};

TEST_F(RegistryTest, ReadsValuesOfBothTypesWithoutRegardToCase) {
    // The file mixes "#" and ";" comments, a blank line, a CRLF ending, spaces around "=", and
    // both the full and the short root names. Only the first "=" splits the line, so Equation
    // stores "a=b".
    writeRegistry(
        "# the shell folders\n"
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
        "Folders\\Common AppData=sz:/srv/common data\r\n"
        "\n"
        "; counters\n"
        "HKCU\\Software\\KivoroWorks\\Count = dword:0x2A\n"
        "HKCU\\Software\\KivoroWorks\\Equation=sz:a=b\n");
    DWORD type = 0;
    // The CR of the CRLF is not part of the value: "/srv/common data" is 16 characters plus the
    // NUL, which makes 17.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData", &type),
              std::string("/srv/common data\0", 17));
    EXPECT_EQ(type, REG_SZ);
    // Subkey and value name match regardless of case, and a trailing backslash on the subkey is
    // accepted.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE,
                    "software\\MICROSOFT\\windows\\currentversion\\explorer\\"
                    "shell folders\\",
                    "common appdata"),
              std::string("/srv/common data\0", 17));
    std::string count = query(HKEY_CURRENT_USER, "Software\\KivoroWorks", "Count", &type);
    // A dword comes back as 4 bytes with the low byte first, so 0x2A reads as 42 in byte 0.
    ASSERT_EQ(count.size(), 4u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(static_cast<unsigned char>(count[0]), 42);
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\KivoroWorks", "Equation"),
              std::string("a=b\0", 4));
}

TEST_F(RegistryTest, MissingFileKeyOrValueIsNotFound) {
    // 2 is the not-found code returned for a missing key or value.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A\\B", "Name"), "<error 2>");
    // What every fresh system has is there without the file: the all-users folder.
    const std::string common = home_.path() + "/home/.local/state/common-appdata";
    // This default is present even though no registry file has been written yet.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData"),
              common + std::string(1, '\0'));
    writeRegistry("HKLM\\Software\\A\\B\\Name=sz:x\n");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A\\C", "Name"), "<error 2>");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A\\B", "Other"), "<error 2>");
    // A parent of a key with values exists but holds no value of that name.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Name"), "<error 2>");
    // Another root does not see it.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\A\\B", "Name"), "<error 2>");
}

TEST_F(RegistryTest, MalformedLinesAreIgnored) {
    // The rejected lines are: a value with no type prefix, an unknown root, a dword of 2^32 that
    // does not fit 32 bits, a negative dword, and a line with no "=". The Good line still loads,
    // so a bad line does not stop parsing.
    writeRegistry(
        "HKLM\\Software\\A\\NoType=plain\n"
        "HKXX\\Software\\A\\BadRoot=sz:x\n"
        "HKLM\\Software\\A\\Big=dword:4294967296\n"
        "HKLM\\Software\\A\\Negative=dword:-1\n"
        "HKLM\\Software\\A\\Good=sz:yes\n"
        "no equals sign at all\n");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "NoType"), "<error 2>");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Big"), "<error 2>");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Negative"), "<error 2>");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Good"), std::string("yes\0", 4));
}

TEST_F(RegistryTest, SmallBufferGetsMoreDataAndTheNeededSize) {
    writeRegistry("HKLM\\Software\\A\\Name=sz:abcdef\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_READ, &key), 0);
    // The value "abcdef\0" needs 7 bytes. The 4-byte buffer therefore gets ERROR_MORE_DATA and the
    // needed size, and the buffer is left untouched.
    unsigned char data[4] = {'x', 'x', 'x', 'x'};
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(data[0], 'x');
    EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(RegistryTest, WritersReplaceAddAndDeleteKeepingOtherLines) {
    writeRegistry("# keep me\nHKLM\\Software\\A\\One=sz:1\nHKLM\\Software\\A\\Two=sz:2\n");
    // The name "one" replaces the existing "One" because names are matched regardless of case.
    // Software\B is a new key, and the comment line stays first in the file.
    EXPECT_TRUE(registry_set_string(HKEY_LOCAL_MACHINE, "Software\\A", "one", "uno"));
    EXPECT_TRUE(registry_set_dword(HKEY_LOCAL_MACHINE, "Software\\B", "Three", 3));
    EXPECT_TRUE(registry_delete_value(HKEY_LOCAL_MACHINE, "Software\\A", "Two"));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "One"), std::string("uno\0", 4));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Two"), "<error 2>");
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\B", "Three").size(), 4u);
    std::string text = kvtest::readFile(home_.registryFile());
    EXPECT_EQ(text.find("# keep me\n"), 0u);
    // Values that cannot be stored on one line are refused.
    EXPECT_FALSE(registry_set_string(HKEY_LOCAL_MACHINE, "Software\\A", "One", "two\nlines"));
    // A backslash in a value name is refused, since in a line the backslash separates the key path
    // from the name.
    EXPECT_FALSE(registry_set_string(HKEY_LOCAL_MACHINE, "Software\\A", "a\\b", "x"));
}

TEST_F(RegistryTest, FileLocationFollowsTheEnvironment) {
    // The first check expects the file TempHome names. With KV_REGISTRY_FILE removed, and then
    // XDG_CONFIG_HOME as well, both fallbacks resolve to the same .config path under the temp
    // home.
    EXPECT_EQ(registry_file_path(), home_.registryFile());
    unsetenv("KV_REGISTRY_FILE");
    EXPECT_EQ(registry_file_path(), home_.path() + "/home/.config/kivoro/registry.txt");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(registry_file_path(), home_.path() + "/home/.config/kivoro/registry.txt");
    // The writer creates the default folder on first use.
    EXPECT_TRUE(registry_set_string(HKEY_CURRENT_USER, "Software\\A", "N", "v"));
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\A", "N"), std::string("v\0", 2));
}

TEST_F(RegistryTest, InjectedFailuresComeBackAsCodes) {
    writeRegistry("HKLM\\Software\\A\\Name=sz:x\n");
    {
        fault::Scoped failure(fault::Call::RegOpenKey, ERROR_ACCESS_DENIED);
        // 5 is the access-denied code from the opener, and 13 (next block) is the invalid-data
        // code from the query. The final plain read succeeds, so each injection ended with its
        // block.
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Name"), "<error 5>");
    }
    {
        fault::Scoped failure(fault::Call::RegQueryValue, ERROR_INVALID_DATA);
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Name"), "<error 13>");
    }
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\A", "Name"), std::string("x\0", 2));
}

TEST_F(RegistryTest, CommandLineToolSetsGetsAndDeletes) {
    // Tool exit codes: 0 for success, 1 when get finds no value, and 2 for misuse.
    const std::string tool = KV_REG_TOOL;
    const std::string path = std::string("HKLM\\") + kShellFolders + "\\Common AppData";
    EXPECT_EQ(kvtest::runChild({tool, "set", path, "sz:" + home_.commonAppData()}), 0);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData"),
              home_.commonAppData() + std::string(1, '\0'));
    EXPECT_EQ(kvtest::runChild({tool, "set", "HKCU\\Software\\K\\N", "dword:0x10"}), 0);
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\K", "N").size(), 4u);
    {
        // The test expects the children's output on descriptor 1 to be captured. A string value is
        // printed as-is and the dword 0x10 as decimal 16, each followed by a newline.
        kvtest::StreamCapture out(1, home_.file("out"));
        EXPECT_EQ(kvtest::runChild({tool, "get", path}), 0);
        EXPECT_EQ(kvtest::runChild({tool, "get", "HKCU\\Software\\K\\N"}), 0);
        EXPECT_EQ(out.stop(), home_.commonAppData() + "\n16\n");
    }
    EXPECT_EQ(kvtest::runChild({tool, "delete", "HKCU\\Software\\K\\N"}), 0);
    EXPECT_EQ(kvtest::runChild({tool, "get", "HKCU\\Software\\K\\N"}), 1);
    // A deleted value that every fresh system has falls back to its default.
    EXPECT_EQ(kvtest::runChild({tool, "delete", path}), 0);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, kShellFolders, "Common AppData"),
              home_.path() + "/home/.local/state/common-appdata" + std::string(1, '\0'));
    // The misuse cases are: no command, an unknown root, a value with no type, a negative dword,
    // and an unknown command. The streamed size labels which case failed.
    const std::vector<std::vector<std::string>> misuse = {{tool},
                                                          {tool, "set", "HKXX\\A\\B", "sz:x"},
                                                          {tool, "set", path, "text"},
                                                          {tool, "set", path, "dword:-1"},
                                                          {tool, "frob", path}};
    for (const auto& args : misuse) EXPECT_EQ(kvtest::runChild(args), 2) << args.size();
}

TEST(RegistryPath, SplitsRootKeyAndName) {
    HKEY root = nullptr;
    std::string subkey, name;
    // The doubled backslash collapses into one separator, and the last part becomes the name. A
    // root followed by only a name gives an empty subkey, while a bare root or an unknown root is
    // refused.
    ASSERT_TRUE(registry_split_path("HKLM\\Software\\A\\\\B\\Name", &root, &subkey, &name));
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(subkey, "Software\\A\\B");
    EXPECT_EQ(name, "Name");
    ASSERT_TRUE(registry_split_path("HKEY_USERS\\Top", &root, &subkey, &name));
    EXPECT_EQ(root, HKEY_USERS);
    EXPECT_EQ(subkey, "");
    EXPECT_EQ(name, "Top");
    EXPECT_FALSE(registry_split_path("Nowhere\\A", &root, &subkey, &name));
    EXPECT_FALSE(registry_split_path("HKLM", &root, &subkey, &name));
}

}  // namespace
