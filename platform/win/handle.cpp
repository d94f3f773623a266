/*
 * Tracks live handles in a process-wide set guarded by one mutex. A handle is the object pointer
 * itself. register_handle adds an object, CloseHandle removes and deletes it, and
 * WaitForSingleObject waits only on handles still in the set.
 */
#include "platform/win/handle.h"

#include <mutex>
#include <unordered_set>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"

namespace win {

namespace {

// Never destroyed: handles may be closed from static destructors at exit.
struct HandleTable {
    std::mutex mutex;
    std::unordered_set<KernelObject*> live;
};

HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

}  // namespace

bool is_open_handle(HANDLE object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.live.count(object) != 0;
}

HANDLE register_handle(KernelObject* object) {
    if (object == nullptr) return nullptr;
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.insert(object);
    return object;
}

BOOL CloseHandle(HANDLE handle) {
    // An injected fault fails before the table is touched, so the handle stays registered.
    if (DWORD injected = fault::take(fault::Call::CloseHandle)) {
        SetLastError(injected);
        return kFalse;
    }
    {
        HandleTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        // A second close of the same handle finds nothing to erase and fails with
        // ERROR_INVALID_HANDLE instead of deleting twice.
        if (handle == nullptr || t.live.erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return kFalse;
        }
    }
    // The object is deleted after the lock is released, when it is no longer in the set.
    delete handle;
    return kTrue;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    if (DWORD injected = fault::take(fault::Call::WaitForSingleObject)) {
        SetLastError(injected);
        return WAIT_FAILED;
    }
    if (handle == nullptr || !is_open_handle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return handle->wait(timeoutMs);
}

std::size_t open_handle_count() {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.live.size();
}

}  // namespace win
