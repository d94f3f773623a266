#pragma once
// The component's lock: re-entrant for the thread that holds it, like the
// critical section it replaces. The time-out of lock() is ignored.
#include <mutex>

namespace Kivoro {

class I_Mutex {
public:
    virtual void lock(int timeoutMs) = 0;
    virtual void unlock() = 0;
    virtual ~I_Mutex() = default;
};

class FastMutex final : public I_Mutex {
public:
    FastMutex() = default;
    FastMutex(const FastMutex&) = delete;
    FastMutex& operator=(const FastMutex&) = delete;

    void lock(int timeoutMs) override;
    void unlock() override;

private:
    std::recursive_mutex mutex_;
};

// Holds an I_Mutex for a scope.
class MutexLock {
public:
    explicit MutexLock(I_Mutex& mutex) : mutex_(mutex) { mutex_.lock(-1); }
    ~MutexLock() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    I_Mutex& mutex_;
};

}  // namespace Kivoro
