/*
 * Durability helpers that answer 0 or the errno of the first failing call. `syncOpened` opens,
 * fsyncs and closes a path, and `syncFile` and `syncFolderOf` build on it. `renameDurably` orders
 * them: it syncs the source data, renames, then syncs the target's folder so the new name
 * survives. `copyWhole` opens both files and copies with `copyOpenFile` through `writeAll`.
 * `asideName` picks a still-unused name stamped with the local time.
 */
#include "platform/player/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/player/media_journal_entry.h"

namespace kv::player {

namespace {

int syncOpened(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    // The fsync result is taken before `close` runs, since `close` can change errno.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

int syncFile(const std::string& path) {
    return syncOpened(path, O_RDONLY);
}

int syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "song.mp3" has an empty parent, so the current folder is synced instead.
    if (folder.empty()) folder = ".";
    const int error = syncOpened(folder, O_RDONLY | O_DIRECTORY);
    // A file system that cannot sync a folder keeps its names as it can.
    return error == EINVAL || error == ENOTSUP ? 0 : error;
}

int renameDurably(const std::string& from, const std::string& to) {
    // The data is synced before the rename, so the new name can never point at content that has
    // not reached the disk.
    if (const int error = syncFile(from)) return error;
    if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
    return syncFolderOf(to);
}

int copyOpenFile(int in, int out) {
    // A single 1 MiB buffer is reused for every piece, whatever the file's size.
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0;;) {
        const ssize_t n = ::pread(in, piece.data(), piece.size(), static_cast<off_t>(at));
        // An interrupted read retries at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // Through the writer of the media writes: a test's failing disk
        // fails this copy too.
        if (!writeAll(out, piece.data(), static_cast<std::size_t>(n), at))
            return errno != 0 ? errno : EIO;
        at += static_cast<std::uint64_t>(n);
    }
}

int copyWhole(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat info {};
    int out = -1;
    int error = 0;
    // The chain stops at the first failing call, and errno is taken from that call. `fchmod`
    // follows `open` because `open` applies its mode only when it creates the file, and then
    // masked by the umask.
    if (::fstat(in, &info) != 0 ||
        (out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      info.st_mode & 07777)) < 0 ||
        ::fchmod(out, info.st_mode & 07777) != 0)
        error = errno;
    if (error == 0) error = copyOpenFile(in, out);
    // `out` is closed only when it was opened; `in` is always closed.
    if (out >= 0) ::close(out);
    ::close(in);
    return error;
}

std::string asideName(const std::string& path, const char* what) {
    namespace fs = std::filesystem;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H.%M.%S", &local);
    const fs::path p(path);
    const std::string base = (p.parent_path() / p.stem()).string() + " (" + what + " " + when;
    std::error_code ec;
    // For "/m/song.mp3" and `what` "kept", the first try is "/m/song (kept <when>).mp3", then
    // "/m/song (kept <when> 2).mp3", and so on until a name does not exist.
    for (int n = 1;; ++n) {
        const std::string name =
            base + (n == 1 ? "" : " " + std::to_string(n)) + ")" + p.extension().string();
        if (!fs::exists(name, ec)) return name;
    }
}

}  // namespace kv::player
