/*
 * Tells whether a token belongs to the administrators group. utl_running_as_admin_intl builds that
 * group's SID and asks CheckTokenMembership, and utl_running_as_admin_self calls it for the
 * calling thread and logs the answer.
 */
#include "utl/sys/admin.h"

#include "platform/win/last_error.h"
#include "utl/log/syslog.h"

namespace utl {

int utl_running_as_admin_intl(const win::AccessToken* token, int* isAdmin) {
    if (isAdmin == nullptr) return 0;
    const win::SID administrators = win::make_sid(5, 32, 544);
    win::BOOL member = win::kFalse;
    if (!win::CheckTokenMembership(token, &administrators, &member)) {
        syslog(kLogErr, "%s: CheckTokenMembership(admin group) failed (%d) -- %M",
               "utl_running_as_admin_intl", static_cast<int>(win::GetLastError()));
        return 0;
    }
    *isAdmin = member ? 1 : 0;
    return 1;
}

int utl_running_as_admin_self(int* isAdmin) {
    if (isAdmin == nullptr) return 0;
    *isAdmin = 0;
    if (!utl_running_as_admin_intl(nullptr, isAdmin)) return 0;
    syslog(kLogDebug, "%s: the current process is%s running in the admin group",
           "utl_running_as_admin_self", *isAdmin ? "" : " not");
    return 1;
}

}  // namespace utl
