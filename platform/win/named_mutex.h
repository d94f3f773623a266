#pragma once
// Named mutexes that exclude threads and processes alike.
//
// A named mutex is owned by a thread and is recursive for its owner, as on
// Windows. Each name maps to a lock file in the mutex folder (below); one
// process holds one open file description per name, shared by all of its
// handles to that name:
//   byte 0  exclusive open-file-description lock: held by the owning process
//           while one of its threads owns the mutex;
//   byte 1  shared lock: held by every process with an open handle, so that
//           "does this mutex exist" is answerable from any other process;
//   byte 2  exclusive lock taken briefly while a process creates its handle,
//           so that exactly one of two racing creators sees "new".
// The file's first bytes hold an owner record, written under the byte-0
// lock: "held" is set on acquisition and cleared on release. The kernel drops
// the locks of a process that dies; the next owner then finds the record
// still "held" and gets WAIT_ABANDONED. A thread that ends while it owns the
// mutex abandons it the same way.
//
// Folder: "mutex" in the user's named-object folder (object_namespace.h),
// the same for every process of the user whatever its environment. The
// "Global\" and "Local\" namespaces both live there. The files are the
// user's own (mode 0600): unlike the system's, these mutexes do not reach
// processes of other users.
//
// Threads: all functions may be called from any thread.
#include <string>

#include "platform/win/handle.h"

namespace win {

// Creates the mutex, or opens it when it exists (then the last error is
// ERROR_ALREADY_EXISTS, else ERROR_SUCCESS). With initialOwner the calling
// thread also takes it (as WaitForSingleObject with INFINITE would).
// Returns nullptr with the last error set on failure.
HANDLE CreateMutexA(bool initialOwner, const char* name);
// Opens an existing mutex; nullptr with ERROR_FILE_NOT_FOUND when no process
// has it open.
HANDLE OpenMutexA(const char* name);
// Releases one level of ownership; fails with ERROR_NOT_OWNER when the
// calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Whether any process (this one included) holds a handle to the name.
bool named_mutex_exists(const char* name);

// The folder that holds the lock files.
std::string named_mutex_folder();

}  // namespace win
