/*
 * Tests utl_running_as_admin_intl, which returns 1 and sets is_admin for a given token, and
 * utl_running_as_admin_self, which does the same for this process and logs its answer at <7> under
 * the default identity. A failed membership check returns 0, clears is_admin and logs the call
 * with its error code and system text.
 */
#include "utl/sys/admin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win/fault_injection.h"
#include "tests/utl/log/log_fixture.h"

namespace {

class AdminTest : public kvtest::LogWriterTest {};

TEST_F(AdminTest, AnswersForATokenAndForThisProcess) {
    // Token 0 counts as admin and 4242 does not; the answer for the process follows geteuid.
    const win::AccessToken root{0};
    const win::AccessToken user{4242};
    int is_admin = -1;
    ASSERT_EQ(utl::utl_running_as_admin_intl(&root, &is_admin), 1);
    EXPECT_EQ(is_admin, 1);
    ASSERT_EQ(utl::utl_running_as_admin_intl(&user, &is_admin), 1);
    EXPECT_EQ(is_admin, 0);

    ASSERT_EQ(utl::utl_running_as_admin_self(&is_admin), 1);
    EXPECT_EQ(is_admin, geteuid() == 0 ? 1 : 0);
    EXPECT_NE(readLog().find(std::string("<7> unknown : utl_running_as_admin_self: the current "
                                         "process is") +
                             (geteuid() == 0 ? "" : " not") + " running in the admin group"),
              std::string::npos)
        << readLog();
}

TEST_F(AdminTest, FailedTestIsLoggedWithTheSystemText) {
    win::fault::Scoped failure(win::fault::Call::CheckTokenMembership, win::ERROR_NO_SUCH_GROUP);
    int is_admin = 1;
    EXPECT_EQ(utl::utl_running_as_admin_self(&is_admin), 0);
    EXPECT_EQ(is_admin, 0);
    EXPECT_NE(readLog().find("utl_running_as_admin_intl: CheckTokenMembership(admin group) failed "
                             "(1319) -- The specified group does not exist."),
              std::string::npos)
        << readLog();
}

}  // namespace
