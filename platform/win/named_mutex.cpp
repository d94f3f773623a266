/*
 * Implements recursive named mutexes that exclude threads in this process through a shared
 * MutexState and other processes through open-file-description byte locks on a lock file per name.
 * make_handle finds or creates the state in a process-wide table of weak pointers, so all handles
 * to one name share one state and one file descriptor, and open_state does the file setup under
 * the byte-2 creation lock. A wait first claims `owner` under the state's std::mutex, then takes
 * the byte-0 file lock outside it, then reads and rewrites the owner record to detect abandonment.
 * release undoes this in reverse, and a thread_local list abandons whatever a thread still owns
 * when it ends.
 */
#include "platform/win/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/fault_injection.h"
#include "platform/win/last_error.h"
#include "platform/win/object_namespace.h"

namespace win {

namespace {

// These are lock offsets only; fcntl locks are advisory, so holding byte 0 does not block the
// pread and pwrite of the record that covers the same bytes.
constexpr off_t kOwnerByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kCreateByte = 2;

// The owner record at the start of the lock file.
struct OwnerRecord {
    // Fixed-width fields give every process the same 16-byte layout; a shorter file or other
    // leading bytes read as not held.
    char magic[4];
    std::uint32_t held;
    std::int32_t pid;
    std::uint32_t reserved;
};
constexpr char kRecordMagic[4] = {'K', 'V', 'M', 'X'};

// One name's state inside this process, shared by all of its handles.
// `mutex` guards owner and depth; the lock file's byte-0 lock is taken by the
// thread that has claimed `owner` and released by it (or by its exit hook).
struct MutexState {
    // The table key, used by destroy_state to find this state's entry again.
    std::string name;
    int fd = -1;  // -1 for an unnamed mutex
    std::mutex mutex;
    std::condition_variable released;
    // A default-constructed id means unowned; depth counts the owner's nested waits and is 0
    // whenever the mutex is unowned.
    std::thread::id owner;
    unsigned depth = 0;
};

// Live states by name. Never destroyed: handles may close during exit.
struct StateTable {
    std::mutex mutex;
    // Weak pointers let the table find a live state without keeping it alive; an expired entry
    // stays until destroy_state erases it or make_handle overwrites it.
    std::map<std::string, std::weak_ptr<MutexState>> states;
};

StateTable& state_table() {
    static StateTable* instance = new StateTable;
    return *instance;
}

// l_len 1 covers exactly the byte at the offset; the memset also leaves l_pid 0, which OFD lock
// calls require.
struct flock one_byte(short type, off_t byte) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

// Only the blocking command is retried after EINTR; a non-blocking call returns -1 with errno for
// the caller to judge.
int lock_byte(int fd, int command, short type, off_t byte) {
    struct flock lock = one_byte(type, byte);
    int rc;
    do {
        rc = fcntl(fd, command, &lock);
    } while (rc == -1 && errno == EINTR && command == F_OFD_SETLKW);
    return rc;
}

// Whether another open file description holds a lock on the byte.
bool byte_is_locked(int fd, off_t byte) {
    // F_OFD_GETLK reports a lock that would conflict with a write lock, i.e. any read or write
    // lock of another description; the caller's own description never counts, and a failed query
    // reads as unlocked.
    struct flock lock = one_byte(F_WRLCK, byte);
    if (fcntl(fd, F_OFD_GETLK, &lock) == -1) return false;
    return lock.l_type != F_UNLCK;
}

// Percent-encodes every byte outside [A-Za-z0-9_.-], so "Global\Log" becomes "Global%5CLog.lock";
// '%' itself is encoded, so distinct names give distinct files, and '/' cannot leave the folder.
std::string file_name_for(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + ".lock";
}

std::string lock_file_path(const std::string& name) {
    return named_mutex_folder() + "/" + file_name_for(name);
}

// Zeroed first so the reserved field and any padding are written as zeros.
void write_record(int fd, bool held) {
    OwnerRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.magic, kRecordMagic, sizeof record.magic);
    record.held = held ? 1 : 0;
    record.pid = static_cast<std::int32_t>(getpid());
    // A failed write only weakens abandoned-lock detection; the lock itself holds.
    (void)!pwrite(fd, &record, sizeof record, 0);
}

// A short read, as from a new empty lock file, counts as not held.
bool record_says_held(int fd) {
    OwnerRecord record;
    if (pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) return false;
    return std::memcmp(record.magic, kRecordMagic, sizeof record.magic) == 0 && record.held != 0;
}

// Gives up the process lock of a mutex whose owning thread ended without
// releasing it; the record stays "held", so the next owner sees abandoned.
void abandon(MutexState& state);

// The mutexes the current thread owns, abandoned when the thread ends.
struct OwnedByThread {
    // The shared_ptrs keep each state and its fd alive until this thread's abandon has run on it.
    std::vector<std::shared_ptr<MutexState>> owned;
    ~OwnedByThread();
};
// Set while the list is destroyed, so later calls on this thread from other thread-exit code skip
// the list instead of touching a destroyed vector.
thread_local bool t_owned_list_gone = false;
thread_local OwnedByThread t_owned;

OwnedByThread::~OwnedByThread() {
    t_owned_list_gone = true;
    for (auto& state : owned) abandon(*state);
    owned.clear();
}

void remember_owned(const std::shared_ptr<MutexState>& state) {
    if (!t_owned_list_gone) t_owned.owned.push_back(state);
}

// Removes one matching entry; a thread adds a state only on its first acquisition, since recursive
// waits return early, so there is at most one entry per state.
void forget_owned(const MutexState* state) {
    if (t_owned_list_gone) return;
    auto& list = t_owned.owned;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == state) {
            list.erase(it);
            return;
        }
    }
}

// Acts only while this thread is still the owner, so an already released mutex is left alone; for
// an unnamed mutex (fd -1) only the in-process ownership is cleared.
void abandon(MutexState& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.owner != std::this_thread::get_id()) return;
    if (state.fd >= 0) lock_byte(state.fd, F_OFD_SETLK, F_UNLCK, kOwnerByte);
    state.owner = std::thread::id();
    state.depth = 0;
    state.released.notify_one();
}

// Closes the file (dropping every lock of this process on it) once the last
// handle and the last owner are gone.
void destroy_state(MutexState* state) {
    // The entry is erased only when it has expired, because a newer state for the same name may
    // already have replaced it; the table lock keeps this from racing make_handle.
    StateTable& table = state_table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.states.find(state->name);
    if (it != table.states.end() && it->second.expired()) table.states.erase(it);
    if (state->fd >= 0) close(state->fd);
    delete state;
}

// Opens the lock file and announces this process's handle. Called with the
// state table locked. Sets *existed when another process had it open.
std::shared_ptr<MutexState> open_state(const std::string& name, bool create, bool* existed) {
    *existed = false;
    // Both levels must be private folders; errno falls back to EACCES so a failure is never
    // reported as success.
    if (!make_private_folder(named_object_folder()) || !make_private_folder(named_mutex_folder())) {
        set_last_error_from_errno(errno == 0 ? EACCES : errno);
        return nullptr;
    }
    // Without create a missing file fails with ENOENT, which becomes ERROR_FILE_NOT_FOUND.
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = open(lock_file_path(name).c_str(), flags, 0600);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }
    // The blocking byte-2 lock makes the presence check and the presence lock one step across
    // processes: of two racing creators, the first sees byte 1 free and reports new, and the
    // second waits, then sees the first's read lock and reports existed.
    if (lock_byte(fd, F_OFD_SETLKW, F_WRLCK, kCreateByte) != 0) {
        set_last_error_from_errno(errno);
        close(fd);
        return nullptr;
    }
    *existed = byte_is_locked(fd, kPresenceByte);
    // A read lock, so any number of processes can announce themselves at once; errno is saved
    // before the unlock below can change it.
    int rc = lock_byte(fd, F_OFD_SETLK, F_RDLCK, kPresenceByte);
    int err = errno;
    lock_byte(fd, F_OFD_SETLK, F_UNLCK, kCreateByte);
    if (rc != 0) {
        set_last_error_from_errno(err);
        close(fd);
        return nullptr;
    }
    auto* state = new MutexState;
    state->name = name;
    state->fd = fd;
    // destroy_state runs as the deleter when the last handle and the last owner list drop the
    // state.
    return std::shared_ptr<MutexState>(state, destroy_state);
}

// Takes the process lock, waiting at most until the deadline (none: forever).
bool lock_process(int fd, DWORD timeoutMs, std::chrono::steady_clock::time_point deadline) {
    // INFINITE blocks in the kernel; a finite wait polls once a millisecond, since F_OFD_SETLKW
    // has no timeout, treating EAGAIN and EACCES as "held" and EINTR as retry, and reports the
    // timeout as ETIMEDOUT.
    if (timeoutMs == INFINITE) return lock_byte(fd, F_OFD_SETLKW, F_WRLCK, kOwnerByte) == 0;
    for (;;) {
        if (lock_byte(fd, F_OFD_SETLK, F_WRLCK, kOwnerByte) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class NamedMutexHandle : public KernelObject {
public:
    explicit NamedMutexHandle(std::shared_ptr<MutexState> state) : state_(std::move(state)) {}

    DWORD wait(DWORD timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        // With INFINITE the deadline is computed but not used.
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
        MutexState& s = *state_;
        const auto me = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(s.mutex);
        // A recursive wait by the owner only deepens ownership and never touches the file.
        if (s.owner == me) {
            ++s.depth;
            return WAIT_OBJECT_0;
        }
        auto is_free = [&s] { return s.owner == std::thread::id(); };
        if (timeoutMs == INFINITE) {
            s.released.wait(lock, is_free);
        } else if (!s.released.wait_until(lock, deadline, is_free)) {
            SetLastError(ERROR_SUCCESS);
            return WAIT_TIMEOUT;
        }
        // Claimed inside the process; now exclude the other processes.
        s.owner = me;
        lock.unlock();
        bool abandoned = false;
        if (s.fd >= 0) {
            // The same deadline applies, so both stages together wait at most timeoutMs.
            if (!lock_process(s.fd, timeoutMs, deadline)) {
                int err = errno;
                lock.lock();
                // The in-process claim is returned and one waiter woken, so a failed file lock
                // leaves the state as it was.
                s.owner = std::thread::id();
                s.released.notify_one();
                if (err == ETIMEDOUT) return WAIT_TIMEOUT;
                set_last_error_from_errno(err);
                return WAIT_FAILED;
            }
            // Read before being overwritten: "held" here means the previous owner ended without
            // releasing, e.g. its process died and the kernel dropped its byte-0 lock.
            abandoned = record_says_held(s.fd);
            write_record(s.fd, true);
        }
        lock.lock();
        s.depth = 1;
        lock.unlock();
        // Recorded after depth is set, so the thread-exit hook finds a complete ownership to
        // abandon.
        remember_owned(state_);
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    // The record is cleared before byte 0 is unlocked, so the next owner, which reads it only
    // after taking the lock, sees a clean release.
    BOOL release() {
        MutexState& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.owner != std::this_thread::get_id() || s.depth == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return kFalse;
        }
        // Inner levels only count down, e.g. after two waits the first release leaves depth 1 and
        // keeps every lock.
        if (--s.depth > 0) return kTrue;
        if (s.fd >= 0) {
            write_record(s.fd, false);
            lock_byte(s.fd, F_OFD_SETLK, F_UNLCK, kOwnerByte);
        }
        s.owner = std::thread::id();
        s.released.notify_one();
        lock.unlock();
        // Done after the state's mutex is released; the thread's list is touched only by this
        // thread.
        forget_owned(&s);
        return kTrue;
    }

private:
    std::shared_ptr<MutexState> state_;
};

// An unnamed mutex gets a fresh state that is never entered in the table and has no file, so it
// excludes only threads in this process and only through this handle.
HANDLE make_handle(const char* name, bool create, bool* existed) {
    *existed = false;
    std::shared_ptr<MutexState> state;
    if (name == nullptr || *name == '\0') {
        if (!create) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        state = std::make_shared<MutexState>();
    } else {
        StateTable& table = state_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.states.find(name);
        // lock() yields null for an expired entry, which is then reopened and overwritten.
        if (it != table.states.end()) state = it->second.lock();
        // A live state means this process already has the name open, so it counts as existing
        // without any file access.
        if (state) {
            *existed = true;
        } else {
            state = open_state(name, create, existed);
            if (!state) return nullptr;
            table.states[name] = state;
        }
    }
    // Registration makes the handle acceptable to CloseHandle, WaitForSingleObject and
    // is_open_handle.
    return register_handle(new NamedMutexHandle(std::move(state)));
}

}  // namespace

std::string named_mutex_folder() {
    return named_object_folder() + "/mutex";
}

HANDLE CreateMutexA(bool initialOwner, const char* name) {
    // Injection is checked before any state is created, so a forced failure leaves nothing open.
    if (DWORD injected = fault::take(fault::Call::CreateMutex)) {
        SetLastError(injected);
        return nullptr;
    }
    bool existed = false;
    HANDLE handle = make_handle(name, true, &existed);
    if (handle == nullptr) return nullptr;
    // The wait result is not checked, so an abandoned mutex is still taken as owned.
    if (initialOwner) handle->wait(INFINITE);
    // Set after the wait, which may overwrite the last error, so the caller sees whether the name
    // existed.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenMutexA(const char* name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The lock file can outlive every handle, so its existence alone is not enough; only a held
    // presence lock, or a live state here, counts.
    if (!named_mutex_exists(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    bool existed = false;
    HANDLE handle = make_handle(name, false, &existed);
    // Success clears any error left by earlier calls.
    if (handle != nullptr) SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    if (DWORD injected = fault::take(fault::Call::ReleaseMutex)) {
        SetLastError(injected);
        return kFalse;
    }
    // is_open_handle is checked first because dynamic_cast on a pointer that is not a live object
    // is undefined; handles of other kinds cast to null and fail as invalid.
    auto* named = is_open_handle(mutex) ? dynamic_cast<NamedMutexHandle*>(mutex) : nullptr;
    if (named == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kFalse;
    }
    return named->release();
}

bool named_mutex_exists(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    {
        StateTable& table = state_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.states.find(name);
        // A live state in this process answers without opening the file.
        if (it != table.states.end() && !it->second.expired()) return true;
    }
    // No O_CREAT, so a missing file means false without creating one.
    int fd = open(lock_file_path(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool exists = byte_is_locked(fd, kPresenceByte);
    close(fd);
    return exists;
}

}  // namespace win
