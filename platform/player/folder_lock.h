#pragma once
// FolderLock: serialises the library saves (and the folding of change logs
// at open) of every process that opens the player's folder, so that a save
// that takes in another's changes is not overtaken by a third.
//
// The wait is bounded: another process that holds the folder (a slow save,
// or one that hangs) never hangs this one. On expiry the lock is not held
// and the caller goes on without saving: what the player answered as
// written stays in its change log (change_log.h) for the next opening.
//
// An flock on the folder itself: released when the process ends, however
// it ends.
#include <atomic>
#include <chrono>
#include <string>

namespace kv::player {

// How long a save or an open waits for another opening's save.
constexpr std::chrono::milliseconds kFolderLockWait{3000};

class FolderLock {
public:
    // Waits up to `wait` for the lock, less when `giveUp` turns true.
    FolderLock(const std::string& folder, std::chrono::milliseconds wait,
               const std::atomic<bool>* giveUp = nullptr);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace kv::player
