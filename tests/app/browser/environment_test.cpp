// The runtime folder choice, environment variables, path helpers and the
// version label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/browser/xre_environment.h"
#include "platform/browser/glue/native_names.h"
#include "tests/support/temp_home.h"

namespace {

using namespace kvbrowser;

// Both variables are unset after every test so values cannot carry into the next one. TempHome
// supplies a throwaway folder.
class EnvironmentTest : public testing::Test {
protected:
    void TearDown() override {
        unsetenv("KIVORO_USE_DEV_XRE");
        unsetenv("KV_TEST_VALUE");
    }
    kvtest::TempHome home;
};

// The folder holding the running program, taken from the /proc/self/exe link, which exists only on
// Linux.
std::string programFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// "SDK" selects the SDK folder, and "Runtime" or "runtime" selects the runtime folder. Unset or
// empty falls back to xre beside the program. A path that exists is used as given; a missing path
// also falls back.
TEST_F(EnvironmentTest, TheRuntimeFolderFollowsKivoroUseDevXre) {
    std::filesystem::create_directories(home.file("myxre"));
    struct Case {
        const char* value;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {"SDK", xre::xreSdkFolder()},         {"Runtime", xre::xreRuntimeFolder()},
        {"runtime", xre::xreRuntimeFolder()}, {nullptr, programFolder() + "/xre"},
        {"", programFolder() + "/xre"},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr)
            setenv("KIVORO_USE_DEV_XRE", c.value, 1);
        else
            unsetenv("KIVORO_USE_DEV_XRE");
        EXPECT_EQ(getXreDirectory(), c.expected) << (c.value ? c.value : "<unset>");
    }
    setenv("KIVORO_USE_DEV_XRE", home.file("myxre").c_str(), 1);
    EXPECT_EQ(getXreDirectory(), home.file("myxre")) << "an existing path is used as it is";
    setenv("KIVORO_USE_DEV_XRE", home.file("missing").c_str(), 1);
    EXPECT_EQ(getXreDirectory(), programFolder() + "/xre");
}

// A 255-character value reads back whole, but 256 reads as empty and also counts as not set. A
// variable never set reads as empty.
TEST_F(EnvironmentTest, ValuesLongerThanTheBufferReadAsEmpty) {
    setenv("KV_TEST_VALUE", std::string(255, 'a').c_str(), 1);
    EXPECT_EQ(getEnvVar("KV_TEST_VALUE").size(), 255u);
    setenv("KV_TEST_VALUE", std::string(256, 'a').c_str(), 1);
    EXPECT_EQ(getEnvVar("KV_TEST_VALUE"), "");
    EXPECT_FALSE(isEnvVarSet("KV_TEST_VALUE"));
    EXPECT_EQ(getEnvVar("KV_TEST_NEVER_SET"), "");
}

// Only the exact text "1" counts as one; "01", "1 " and "true" do not, though each still counts as
// set.
TEST_F(EnvironmentTest, OneMeansExactlyTheTextOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"01", false}, {"1 ", false}, {"true", false}};
    for (const auto& [value, one] : cases) {
        setenv("KV_TEST_VALUE", value, 1);
        EXPECT_EQ(isEnvVarOne("KV_TEST_VALUE"), one) << value;
        EXPECT_TRUE(isEnvVarSet("KV_TEST_VALUE"));
    }
}

// getDirName edits the buffer in place, keeping everything up to and including the last / or \.
// For example, "/mixed\dir/name" becomes "/mixed\dir/", and text with no separator is left
// unchanged. strrpbrk returns the last position of any character from the set (index 3 in
// "a/b\c"), or null when there is none or the text is null.
TEST(PathHelpers, DirNameCutsAfterTheLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kivoro/KivoroApp", "/opt/kivoro/"},
        {"c:\\kivoro\\KivoroApp.exe", "c:\\kivoro\\"},
        {"/mixed\\dir/name", "/mixed\\dir/"},
        {"/ends/with/", "/ends/with/"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string buffer = input;
        getDirName(buffer.data());
        EXPECT_STREQ(buffer.c_str(), expected) << input;
    }
    const char* text = "a/b\\c";
    EXPECT_EQ(strrpbrk(text, "/\\"), text + 3);
    EXPECT_EQ(strrpbrk(text, "xyz"), nullptr);
    EXPECT_EQ(strrpbrk(nullptr, "/"), nullptr);
}

// The label is the version alone, or the version followed by the internal name in parentheses when
// that name is not empty.
TEST(VersionLabel, AddsTheInternalNameInParenthesesWhenThereIsOne) {
    EXPECT_EQ(makeVersionLabel("1.2.3.4", "KivoroApp"), "1.2.3.4 (KivoroApp)");
    EXPECT_EQ(makeVersionLabel("1.2.3.4", ""), "1.2.3.4");
    EXPECT_NE(getBuildStamp(), "");
}

}  // namespace
