#pragma once
// System facts: the OS version, the running module's path and the test for
// membership of the administrators group.
//
// Threads: all functions may be called from any thread.
#include "platform/win/handle.h"
#include "platform/win/types.h"

namespace win {

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

// Reports an NT-line system of version 6.1 (this platform has every feature
// the callers test for). The caller sets dwOSVersionInfoSize first.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// The full path of the running program (module null: the process image,
// which is the only module the callers ask about). Copies at most size - 1
// characters and a NUL; a path that does not fit is cut, the result is then
// size and the last error ERROR_INSUFFICIENT_BUFFER. Returns 0 on failure.
DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size);

// The administrators group, S-1-5-32-544.
struct SID {
    unsigned char revision;
    unsigned char subAuthorityCount;
    unsigned char identifierAuthority[6];
    DWORD subAuthority[2];
};
// Builds a SID of up to two sub-authorities in place.
SID make_sid(unsigned char authority, DWORD sub0, DWORD sub1);
bool is_administrators_sid(const SID& sid);

// An access token: the effective user of a process. A null token means the
// calling thread's (here the process's effective user).
struct AccessToken {
    unsigned uid;
};

// Here the administrators group is the super-user: a token whose user is 0
// is a member. Any other SID is never a member.
BOOL CheckTokenMembership(const AccessToken* token, const SID* sid, BOOL* isMember);

}  // namespace win
