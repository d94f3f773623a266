/*
 * Tests RegistryUtil::GetRegString, which returns a copy of a string value that the caller
 * releases with free. It returns nullptr when the key or value is missing, when the value is not a
 * string, or when the subkey is empty or null. Failures go to the log only when the last argument
 * is nonzero, and TearDown checks that no test leaves a registry key open.
 */
#include "utl/sys/registry_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win/fault_injection.h"
#include "tests/utl/log/log_fixture.h"

namespace {

class GetRegStringTest : public kvtest::LogWriterTest {
protected:
    void TearDown() override {
        EXPECT_EQ(win::registry_open_key_count(), 0u) << "a key was left open";
        kvtest::LogWriterTest::TearDown();
    }
    // Maps nullptr to "<null>" so a missing value stays distinct from an empty string, and frees
    // the copy.
    std::string get(const char* subkey, const char* name, int log = 1) {
        char* value = utl::RegistryUtil::GetRegString(win::HKEY_CURRENT_USER, subkey, name, log);
        std::string result = value != nullptr ? value : "<null>";
        std::free(value);
        return result;
    }
};

TEST_F(GetRegStringTest, ReadsOnlyNonEmptyStrings) {
    ASSERT_TRUE(win::registry_set_string(win::HKEY_CURRENT_USER, "Software\\K", "Text", "hello"));
    ASSERT_TRUE(win::registry_set_string(win::HKEY_CURRENT_USER, "Software\\K", "Empty", ""));
    ASSERT_TRUE(win::registry_set_dword(win::HKEY_CURRENT_USER, "Software\\K", "Number", 7));
    EXPECT_EQ(get("Software\\K", "Text"), "hello");
    // A number value is refused, not converted.
    EXPECT_EQ(get("Software\\K", "Number"), "<null>");
    // An empty string still has its terminator: one byte, read as "".
    EXPECT_EQ(get("Software\\K", "Empty"), "");
    EXPECT_EQ(get("", "Text"), "<null>");
    EXPECT_EQ(get(nullptr, "Text"), "<null>");
}

TEST_F(GetRegStringTest, FailuresAreLoggedOnlyWhenAsked) {
    ASSERT_TRUE(win::registry_set_string(win::HKEY_CURRENT_USER, "Software\\K", "Text", "hello"));
    // Passing 0 for the log flag keeps both failures out of the log.
    EXPECT_EQ(get("Software\\Missing", "Text", 0), "<null>");
    EXPECT_EQ(get("Software\\K", "Missing", 0), "<null>");
    EXPECT_EQ(readLog(), "");
    EXPECT_EQ(get("Software\\Missing", "Text"), "<null>");
    EXPECT_EQ(get("Software\\K", "Missing"), "<null>");
    const std::string log = readLog();
    // The number in brackets is the failing call's error code.
    EXPECT_NE(log.find("RegistryUtil::GetRegString: RegOpenKeyEx(Software\\Missing) failed (2)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("RegistryUtil::GetRegString: RegQueryValueEx(Software\\K,Missing) failed (2)"),
        std::string::npos);
}

TEST_F(GetRegStringTest, KeyIsClosedOnEveryFailurePath) {
    ASSERT_TRUE(win::registry_set_string(win::HKEY_CURRENT_USER, "Software\\K", "Text", "hello"));
    const struct {
        int skip;  // queries that go through before the failure
        const char* message;
    } cases[] = {{0, "RegQueryValueEx(Software\\K,Text) failed (13)"},
                 {1, "RegQueryValueEx(Software\\K,Text) failed (13)"}};
    // With skip 0 the first query, which asks for the size, fails; with skip 1 that query passes
    // and the read fails. Either way the key must end up closed.
    for (const auto& c : cases) {
        win::fault::Scoped failure(win::fault::Call::RegQueryValue, win::ERROR_INVALID_DATA, 1,
                                   c.skip);
        EXPECT_EQ(get("Software\\K", "Text"), "<null>") << c.skip;
        EXPECT_EQ(win::registry_open_key_count(), 0u) << c.skip;
    }
    const std::string log = readLog();
    // Both the size query and the read report their failure.
    ASSERT_NE(log.find(cases[0].message), std::string::npos) << log;
    // Different first and last positions mean the message appears at least twice, once for each
    // case.
    EXPECT_NE(log.find(cases[0].message), log.rfind(cases[0].message)) << log;
}

}  // namespace
