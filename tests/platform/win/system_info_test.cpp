/*
 * Checks three system queries against what the process can see directly. GetModuleFileNameA is
 * compared with /proc/self/exe, GetVersionExA must insist on the structure size, and
 * CheckTokenMembership must treat uid 0 as the administrators' member.
 */
#include "platform/win/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"

namespace {

using namespace win;

std::string own_path() {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length is used. A failure gives an empty
    // string, which the test rejects.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(SystemInfo, ModulePathIsTheProgramAndCutsWhenTooLong) {
    const std::string expected = own_path();
    ASSERT_FALSE(expected.empty());
    char buffer[4096];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(buffer), expected);

    char small[8];
    std::memset(small, 'x', sizeof small);
    // With an 8-byte buffer the call returns 8 and sets ERROR_INSUFFICIENT_BUFFER. It writes the
    // first 7 characters plus a NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), expected.substr(0, 7));

    // The Scoped failure stays in force until the end of the test.
    fault::Scoped failure(fault::Call::GetModuleFileName, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(SystemInfo, VersionIsPostNtAndChecksTheStructureSize) {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    // A size field of 0 is refused; once the size is set, the reported major version must be above
    // 4.
    EXPECT_FALSE(GetVersionExA(&info));
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_GT(info.dwMajorVersion, 4u);
}

TEST(SystemInfo, AdministratorsAreTheSuperUser) {
    const SID admins = make_sid(5, 32, 544);
    const SID users = make_sid(5, 32, 545);
    const AccessToken root{0};
    const AccessToken user{1000};
    const struct {
        const AccessToken* token;
        const SID* sid;
        BOOL member;
    } cases[] = {{&root, &admins, kTrue}, {&user, &admins, kFalse}, {&root, &users, kFalse}};
    for (const auto& c : cases) {
        // The output is preset to 7 so that each check proves the call actually wrote kTrue or
        // kFalse. A null token is expected to follow the process's effective uid.
        BOOL member = 7;
        ASSERT_TRUE(CheckTokenMembership(c.token, c.sid, &member));
        EXPECT_EQ(member, c.member);
    }
    BOOL member = 7;
    ASSERT_TRUE(CheckTokenMembership(nullptr, &admins, &member));
    EXPECT_EQ(member, geteuid() == 0 ? kTrue : kFalse);
}

}  // namespace
