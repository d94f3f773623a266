/*
 * Answers version, module-path and group-membership queries from fixed values and the process's
 * own state. Each call first consults fault::take, so a test can make it fail with a chosen error
 * code, stored as the last error, before any argument is checked.
 */
#include "platform/win/system_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"

namespace win {

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (DWORD injected = fault::take(fault::Call::GetVersionEx)) {
        SetLastError(injected);
        return kFalse;
    }
    // Callers must set dwOSVersionInfoSize to exactly sizeof(OSVERSIONINFOA); any other value is
    // refused.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFalse;
    }
    // Fixed values, independent of the host system.
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = 2;  // the NT line
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return kTrue;
}

DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size) {
    if (DWORD injected = fault::take(fault::Call::GetModuleFileName)) {
        SetLastError(injected);
        return 0;
    }
    if (module != nullptr || buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    // A link that fills the whole 4096-byte buffer may have been cut by readlink, so it is
    // reported as too long.
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
        set_last_error_from_errno(length < 0 ? errno : ENAMETOOLONG);
        return 0;
    }
    path.resize(static_cast<size_t>(length));
    // Truncation: with size 5 and path "/usr/bin/x" the buffer gets "/usr" and a NUL, and the
    // result is 5 rather than the length copied.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

SID make_sid(unsigned char authority, DWORD sub0, DWORD sub1) {
    SID sid;
    std::memset(&sid, 0, sizeof sid);
    sid.revision = 1;
    sid.subAuthorityCount = 2;
    sid.identifierAuthority[5] = authority;
    sid.subAuthority[0] = sub0;
    sid.subAuthority[1] = sub1;
    return sid;
}

bool is_administrators_sid(const SID& sid) {
    static const unsigned char kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
    return sid.revision == 1 && sid.subAuthorityCount == 2 &&
           std::memcmp(sid.identifierAuthority, kNtAuthority, 6) == 0 &&
           sid.subAuthority[0] == 32 && sid.subAuthority[1] == 544;
}

BOOL CheckTokenMembership(const AccessToken* token, const SID* sid, BOOL* isMember) {
    if (DWORD injected = fault::take(fault::Call::CheckTokenMembership)) {
        SetLastError(injected);
        return kFalse;
    }
    if (sid == nullptr || isMember == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kFalse;
    }
    // A null token means the process's effective user; membership holds only for the
    // administrators SID together with user 0.
    unsigned uid = token != nullptr ? token->uid : static_cast<unsigned>(geteuid());
    *isMember = (is_administrators_sid(*sid) && uid == 0) ? kTrue : kFalse;
    return kTrue;
}

}  // namespace win
