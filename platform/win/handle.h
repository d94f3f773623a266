#pragma once
// Kernel-object handles of the stand-in: a handle is a pointer to an object
// that CloseHandle destroys. Every live handle is recorded, so CloseHandle
// and WaitForSingleObject refuse pointers that are not (or no longer) handles
// with ERROR_INVALID_HANDLE, and tests can count what is still open.
//
// Threads: any thread may create, wait on and close handles; the record of
// live handles has its own lock. A handle must not be closed while another
// thread still waits on it (as on Windows, the outcome is then undefined).
#include <cstddef>

#include "platform/win/types.h"

namespace win {

class KernelObject {
public:
    KernelObject() = default;
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the
    // last error set.
    virtual DWORD wait(DWORD timeoutMs) = 0;
};

using HANDLE = KernelObject*;

// Records a new object as a live handle and returns it.
HANDLE register_handle(KernelObject* object);

BOOL CloseHandle(HANDLE handle);
// Whether the pointer is a handle that is still open.
bool is_open_handle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

// The number of handles this process holds open (for leak checks in tests).
std::size_t open_handle_count();

}  // namespace win
