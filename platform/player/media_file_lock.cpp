/*
 * Takes an flock on a media file by its path, retrying a non-blocking attempt every few
 * milliseconds until a deadline. The descriptor is kept only when the locked file is still the one
 * the path names. Closing that descriptor drops the lock; release(), the destructor and move
 * assignment all close it. Moves hand the descriptor over and leave the source unheld.
 */
#include "platform/player/media_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kv::player {

namespace {
constexpr auto kRetryEvery = std::chrono::milliseconds(5);
}  // namespace

MediaFileLock::MediaFileLock(const std::string& path, Mode mode, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int operation = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (::flock(fd, operation) == 0) {
            struct stat locked {
            }, named{};
            // Device and inode of the locked descriptor are compared with those the path names
            // now.
            if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
                locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
                fd_ = fd;
                return;
            }
            ::close(fd);  // replaced while we waited: lock the file there now
            continue;
        }
        const int error = errno;
        ::close(fd);
        // Other errors end at once; with a zero wait one attempt is made, since the deadline has
        // already passed.
        if ((error != EWOULDBLOCK && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            // Set only for a wait that ran out against another lock, not for a failed open or
            // flock.
            busy_ = error == EWOULDBLOCK;
            return;
        }
        std::this_thread::sleep_for(kRetryEvery);
    }
}

MediaFileLock::~MediaFileLock() {
    release();
}

MediaFileLock::MediaFileLock(MediaFileLock&& other) noexcept : fd_(other.fd_), busy_(other.busy_) {
    other.fd_ = -1;
}

MediaFileLock& MediaFileLock::operator=(MediaFileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        busy_ = other.busy_;
        other.fd_ = -1;
    }
    return *this;
}

void MediaFileLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kv::player
