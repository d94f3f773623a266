/*
 * Mounts file systems over test folders and takes them away again. readOnlyView bind-mounts
 * recursively and then remounts read-only, smallFileSystem mounts a tmpfs of the given size, and
 * smallFileSystemHolding copies the folder aside, mounts over it and copies the files back.
 * folder_ is set only once a mount has succeeded, so release() and the destructor unmount only
 * then, while error_ keeps the reason for any failure.
 */
#include "tests/support/scoped_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace kvtest {

namespace {

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
std::string failure(const char* what, const std::string& folder) {
    return std::string(what) + " on " + folder + ": " + std::strerror(errno) +
           " (the test needs CAP_SYS_ADMIN to mount)";
}

}  // namespace

ScopedMount ScopedMount::readOnly(const std::string& folder) {
    return readOnlyView(folder, folder);
}

ScopedMount ScopedMount::readOnlyView(const std::string& folder, const std::string& view) {
    ScopedMount mount;
    std::error_code ec;
    // The error is ignored on purpose: a view that could not be made makes the bind mount below
    // fail, and that failure is reported.
    std::filesystem::create_directories(view, ec);
    // Recursive, so that the mounts inside come along; the remount below
    // makes the top one alone read-only.
    if (::mount(folder.c_str(), view.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        mount.error_ = failure("bind mount", view);
        return mount;
    }
    // Set before the remount so that release() can undo the bind mount when the remount fails.
    mount.folder_ = view;
    if (::mount(nullptr, view.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        mount.error_ = failure("read-only remount", view);
        mount.release();
    }
    return mount;
}

ScopedMount ScopedMount::smallFileSystem(const std::string& folder, std::uint64_t bytes) {
    ScopedMount mount;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        mount.error_ = failure("tmpfs mount", folder);
        return mount;
    }
    mount.folder_ = folder;
    return mount;
}

ScopedMount ScopedMount::smallFileSystemHolding(const std::string& folder, std::uint64_t bytes) {
    namespace fs = std::filesystem;
    // The copy sits beside the folder, not inside it, because the tmpfs hides the folder's
    // contents: "/tmp/lib" is held in "/tmp/lib.held". Any stale copy is removed first.
    const std::string held = folder + ".held";
    std::error_code ec;
    fs::remove_all(held, ec);
    fs::copy(folder, held, fs::copy_options::recursive, ec);
    if (ec) {
        ScopedMount failed;
        failed.error_ = "cannot copy " + folder + ": " + ec.message();
        return failed;
    }
    ScopedMount mount = smallFileSystem(folder, bytes);
    if (mount.mounted()) {
        fs::copy(held, folder, fs::copy_options::recursive, ec);
        if (ec) {
            mount.error_ = "cannot copy the files back into " + folder + ": " + ec.message();
            mount.release();
        }
    }
    fs::remove_all(held, ec);
    return mount;
}

// The moved-from object is left with an empty folder_, so its destructor unmounts nothing.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : folder_(std::exchange(other.folder_, std::string())), error_(std::move(other.error_)) {}

ScopedMount::~ScopedMount() { release(); }

bool ScopedMount::release() {
    if (folder_.empty()) return true;
    // On failure folder_ stays set, so the destructor tries the unmount once more.
    if (::umount2(folder_.c_str(), MNT_DETACH) != 0) {
        error_ = failure("unmount", folder_);
        return false;
    }
    folder_.clear();
    return true;
}

std::uint64_t fillFileSystem(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 0;
    std::vector<char> block(4096, 'x');
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        // A short write continues the loop; a write of 0 bytes, or an error such as ENOSPC, ends
        // it.
        if (n <= 0) break;
        written += static_cast<std::uint64_t>(n);
    }
    // The last partial block: single bytes until nothing more fits.
    while (::write(fd, block.data(), 1) == 1) ++written;
    ::fsync(fd);
    ::close(fd);
    return written;
}

}  // namespace kvtest
