#pragma once
// Membership of the administrators group (S-1-5-32-544).
#include "platform/win/system_info.h"

namespace utl {

// 1 with *isAdmin set to 1 when the token (null: the calling thread's) is a
// member, else to 0; 0 when the test itself fails (logged at priority 3).
int utl_running_as_admin_intl(const win::AccessToken* token, int* isAdmin);
// The same for the current process; the answer is logged at priority 7.
int utl_running_as_admin_self(int* isAdmin);

}  // namespace utl
