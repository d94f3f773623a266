/*
 * Arms one file, by device and inode, to take only a byte budget through writeAll.
 * bytesTheDiskTakes draws that budget down, and clearing the flag ends the fault.
 */
#include "platform/player/media_write_faults.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kv::player {

namespace {

std::atomic<bool> armed{false};
std::mutex guard;
dev_t failingDevice = 0;
ino_t failingInode = 0;
std::size_t budget = 0;  // guarded by `guard`

}  // namespace

void failWritesInto(const std::string& path, std::size_t bytesFirst) {
    struct stat info {};
    // A path that cannot be stat'ed arms nothing and keeps any earlier fault.
    if (::stat(path.c_str(), &info) != 0) return;
    std::lock_guard<std::mutex> lock(guard);
    failingDevice = info.st_dev;
    failingInode = info.st_ino;
    budget = bytesFirst;
    armed = true;
}

void clearWriteFaults() {
    std::lock_guard<std::mutex> lock(guard);
    armed = false;
}

std::size_t bytesTheDiskTakes(int fd, std::size_t size) {
    // Unarmed calls skip fstat and the lock. `armed` is checked again under the lock because
    // clearWriteFaults may run between.
    if (!armed.load(std::memory_order_relaxed)) return size;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return size;
    std::lock_guard<std::mutex> lock(guard);
    if (!armed || info.st_dev != failingDevice || info.st_ino != failingInode) return size;
    // Budget 100: a 60-byte write takes 60 (40 left), the next 60 takes 40, and any later write
    // takes 0.
    const std::size_t taken = std::min(size, budget);
    budget -= taken;
    return taken;
}

}  // namespace kv::player
