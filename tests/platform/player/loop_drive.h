#pragma once
// A drive a test can take away and bring back, as a user unplugs a USB
// disk: an ext2 file system in an image file, on a loop device that stays
// attached while the drive is unmounted, so that its files come back with
// the same device and inode numbers. Or an exFAT one, as USB sticks and
// memory cards come, mounted through FUSE (exfat-fuse: the kernels here
// have neither FAT nor exFAT), where a hard link is refused (EPERM) and
// times have a resolution of seconds. Needs root (mkfs.ext2 or mkfs.exfat,
// losetup and mount), as the other mounting tests do; a drive that cannot
// be made is a test failure with the reason (error()), never a silent skip.
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace kvtest {

class LoopDrive {
public:
    enum class Kind { kExt2, kExfat };

    // An empty drive of `bytes` in the file `image`, mounted at `folder`.
    LoopDrive(const std::string& image, const std::string& folder, std::uint64_t bytes,
              Kind kind = Kind::kExt2)
        : folder_(folder), kind_(kind) {
        std::filesystem::create_directories(folder);
        const std::string mkfs = kind == Kind::kExfat ? "mkfs.exfat '" + image + "' >/dev/null"
                                                      : "mkfs.ext2 -q -F '" + image + "'";
        if (!run("truncate -s " + std::to_string(bytes) + " '" + image + "'") || !run(mkfs)) {
            error_ = "cannot make the file system in " + image;
            return;
        }
        if (FILE* out = ::popen(("losetup --find --show '" + image + "' 2>&1").c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, out)) device_ = line;
            const int status = ::pclose(out);
            while (!device_.empty() && device_.back() == '\n') device_.pop_back();
            if (status != 0) {
                error_ = "losetup: " + device_;
                device_.clear();
                return;
            }
        }
        if (device_.empty())
            error_ = "no loop device for " + image;
        else
            mount();
    }
    ~LoopDrive() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (!device_.empty()) run("losetup -d " + device_);
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    bool mount() {
        if (kind_ == Kind::kExfat) {
            if (!run("mount.exfat-fuse '" + device_ + "' '" + folder_ + "' >/dev/null")) {
                error_ = "mount.exfat-fuse " + device_ + " on " + folder_ + " failed";
                return false;
            }
            mounted_ = true;
            return true;
        }
        if (::mount(device_.c_str(), folder_.c_str(), "ext2", 0, nullptr) != 0) {
            error_ = "mount " + device_ + " on " + folder_ + ": " + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }
    // Plugged in again at another folder (made when missing), as a system
    // that gives the drive another mount point does.
    bool mountAt(const std::string& folder) {
        if (mounted_) {
            error_ = "the drive is still mounted at " + folder_;
            return false;
        }
        folder_ = folder;
        std::filesystem::create_directories(folder);
        return mount();
    }
    // Pulled out while a program has its files open: the folder is empty at
    // once (the program's open files stay usable until it closes them).
    bool pull() {
        if (::umount2(folder_.c_str(), MNT_DETACH) != 0) {
            error_ = "pull " + folder_ + ": " + std::strerror(errno);
            return false;
        }
        mounted_ = false;
        return true;
    }
    // Taken away: the folder is empty, and no mount is the drive's device.
    bool unmount() {
        if (::umount2(folder_.c_str(), 0) != 0) {
            error_ = "unmount " + folder_ + ": " + std::strerror(errno);
            return false;
        }
        mounted_ = false;
        return true;
    }

private:
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    std::string folder_;
    Kind kind_ = Kind::kExt2;
    std::string device_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace kvtest
