/*
 * The constructor creates the folder if it is missing, opens it, and tries a non-blocking
 * exclusive flock every 5 ms. It stops when the lock is taken, the deadline passes, `giveUp` turns
 * true, or a hard error occurs. The destructor unlocks only a lock it holds, and always closes the
 * descriptor.
 */
#include "platform/player/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace kv::player {

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait,
                       const std::atomic<bool>* giveUp) {
    std::error_code ec;
    // A failure here is ignored; the open below then fails, and the lock stays not held.
    std::filesystem::create_directories(folder, ec);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // Any error other than contention or an interrupt, such as ENOLCK, gives up at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        // This is checked only after an attempt, so a wait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp->load())) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FolderLock::~FolderLock() {
    if (fd_ < 0) return;
    if (held_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace kv::player
