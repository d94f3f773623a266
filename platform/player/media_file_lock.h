#pragma once
// MediaFileLock: a media file is written by one opening of the player at a
// time, across processes (the program and the player program both write
// through their openings of the library), and it is not read again while
// one writes it. An flock on the file itself, taken on the file its path
// names when the lock is granted (a write that replaces the file through a
// copy leaves a waiter's lock on the old one: it locks again). Released
// when the object goes, or when the process ends, however it ends: a lock
// the player can take on a file whose write it finds noted in its store
// means that write's opening is gone.
//
// Other programs do not take it; the player reads a file they changed again
// (file_identity.h).
#include <chrono>
#include <string>

namespace kv::player {

class MediaFileLock {
public:
    enum class Mode { kExclusive, kShared };

    MediaFileLock() = default;
    // Locks the file at `path`, waiting up to `wait` for another opening's
    // lock. Not held when there is no such file, it cannot be opened, or the
    // wait ran out (busy() tells that one).
    MediaFileLock(const std::string& path, Mode mode, std::chrono::milliseconds wait);
    ~MediaFileLock();
    MediaFileLock(MediaFileLock&& other) noexcept;
    MediaFileLock& operator=(MediaFileLock&& other) noexcept;
    MediaFileLock(const MediaFileLock&) = delete;
    MediaFileLock& operator=(const MediaFileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    bool busy() const { return busy_; }
    void release();

private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace kv::player
