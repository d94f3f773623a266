#pragma once
// A seam for tests: makes one stand-in call fail with a chosen error code,
// once or until cleared. Production code never arms it.
//
// Threads: arming and taking are atomic per call site; tests arm before the
// code under test runs and clear afterwards.
#include "platform/win/types.h"

namespace win::fault {

enum class Call {
    RegOpenKey,
    RegQueryValue,
    FormatMessage,
    LocalFree,
    CreateMutex,
    WaitForSingleObject,
    ReleaseMutex,
    CloseHandle,
    GetVersionEx,
    GetModuleFileName,
    CheckTokenMembership,
    GetFileVersionInfo,
    Count_
};

// After `skip` calls that go through, the next `times` calls fail with
// `code` (times < 0: every call until clear).
void arm(Call call, DWORD code, int times = 1, int skip = 0);
void clear(Call call);
void clear_all();
// Used by the stand-ins: the code to fail with, or 0 to go on normally.
DWORD take(Call call);

// Arms a fault for the lifetime of a scope.
class Scoped {
public:
    Scoped(Call call, DWORD code, int times = 1, int skip = 0) : call_(call) {
        arm(call, code, times, skip);
    }
    ~Scoped() { clear(call_); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    Call call_;
};

}  // namespace win::fault
