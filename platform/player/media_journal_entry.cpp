#include "platform/player/media_journal_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/player/media_write_faults.h"

namespace kv::player {

namespace fs = std::filesystem;

bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    // A test's failing disk takes only part of the bytes.
    const std::size_t taken = bytesTheDiskTakes(fd, size);
    for (std::size_t left = taken; left > 0;) {
        const ssize_t n = ::pwrite(fd, data, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    if (taken == size) return true;
    errno = EIO;
    return false;
}

bool readAll(int fd, std::string* out, std::size_t size, std::uint64_t offset) {
    out->assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd, out->data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t littleEndian(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

namespace {

// Entries of earlier players: the magic, five 64-bit numbers (the new
// bytes' hash the last) and two 32-bit lengths before the path and the old
// bytes.
const char kHashOnlyMagic[4] = {'K', 'V', 'M', 'J'};
constexpr std::size_t kHashOnlyHeadSize = 4 + 5 * 8 + 2 * 4;
// Entries now: the magic, four 64-bit numbers, 32-bit flags and three
// 32-bit lengths before the path, the old bytes and the new bytes.
const char kMagic[4] = {'K', 'V', 'M', '2'};
constexpr std::size_t kHeadSize = 4 + 4 * 8 + 4 + 3 * 4;
constexpr std::uint32_t kRefusedFlag = 1;
// A tag region is small; a length beyond this is not an entry.
constexpr std::uint64_t kMaxPart = 64u << 20;
// The unit a write is torn in: a disk sector, within a page of the cache.
constexpr std::uint64_t kBlock = 512;
// Blocks a write can be cut inside: one by the write of the new bytes, one
// by the put-back of the old ones after it failed.
constexpr int kMostCutBlocks = 2;

void put64(std::string* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void tell(std::string* problems, const std::string& what) {
    if (problems) *problems += what + "\n";
}

// What the journalled region of the file holds now.
enum class Region { kOld, kNew, kTorn, kChanged, kCannotTell };

Region regionOf(const MediaJournalEntry& entry, const std::string& now) {
    if (now == entry.oldBytes) return Region::kOld;
    if (entry.hashOnly)
        return mediaJournalHash(now.data(), now.size()) == entry.newHash ? Region::kNew
                                                                         : Region::kCannotTell;
    if (now == entry.newBytes) return Region::kNew;
    // Block by block of the file: a torn write leaves each wholly old or
    // wholly new, but for the few it was cut inside.
    int cut = 0;
    for (std::size_t at = 0; at < now.size();) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(now.size() - at, kBlock - (entry.offset + at) % kBlock));
        if (now.compare(at, n, entry.oldBytes, at, n) != 0 &&
            now.compare(at, n, entry.newBytes, at, n) != 0) {
            if (++cut > kMostCutBlocks) return Region::kChanged;
            for (std::size_t i = at; i < at + n; ++i)
                if (now[i] != entry.oldBytes[i] && now[i] != entry.newBytes[i])
                    return Region::kChanged;
        }
        at += n;
    }
    return Region::kTorn;
}

// Puts the entry's old bytes back into the file open at `fd` (named `path`)
// where its write was cut short. 0 when the entry may go; else the errno of
// why it cannot now.
int mendOpen(const MediaJournalEntry& entry, int fd, const std::string& path,
             std::string* problems) {
    const std::string leftAsItIs = " since the player's write into it stopped; left as it is";
    struct stat info {};
    std::string now;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        tell(problems, "cannot look at " + path + ": " + std::strerror(error));
        return error;
    }
    if (static_cast<std::uint64_t>(info.st_dev) != entry.device ||
        static_cast<std::uint64_t>(info.st_ino) != entry.inode ||
        static_cast<std::uint64_t>(info.st_size) != entry.fileSize) {
        tell(problems, path + " was replaced, or its length changed," + leftAsItIs);
        return 0;
    }
    if (!readAll(fd, &now, entry.oldBytes.size(), entry.offset)) {
        const int error = errno != 0 ? errno : EIO;
        tell(problems, "cannot read " + path + " to put its tag back: " + std::strerror(error));
        return error;
    }
    const Region region = regionOf(entry, now);
    switch (region == Region::kNew && entry.refused ? Region::kTorn : region) {
        case Region::kOld:
        case Region::kNew:
            break;
        case Region::kTorn:
            if (!writeAll(fd, entry.oldBytes.data(), entry.oldBytes.size(), entry.offset) ||
                ::fdatasync(fd) != 0) {
                const int error = errno != 0 ? errno : EIO;
                tell(problems, "cannot put the tag of " + path + " back: " + std::strerror(error));
                return error;
            }
            break;
        case Region::kChanged:
            tell(problems, path + " was changed by another program" + leftAsItIs);
            break;
        case Region::kCannotTell:
            // An earlier player's entry knows only the new bytes' hash.
            tell(problems, path + " is neither as it was nor as written, and an earlier player's " +
                               "journal cannot tell a write cut short from a change by another " +
                               "program" + leftAsItIs);
            break;
    }
    return 0;
}

}  // namespace

int mendMediaJournalEntryAt(const MediaJournalEntry& entry, const std::string& path,
                            std::string* problems) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        tell(problems, "cannot open " + path + " to put its tag back: " + std::strerror(error));
        return error;
    }
    const int error = mendOpen(entry, fd, path, problems);
    ::close(fd);
    return error;
}

namespace {

bool isFileOf(const std::string& path, std::uint64_t device, std::uint64_t inode) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == device &&
           static_cast<std::uint64_t>(info.st_ino) == inode;
}

// How far the search for a moved file reaches below the nearest folder of
// its old path that is still there, and how many folder entries it reads
// at most: a renamed album or artist folder is found, a whole disk is not
// walked.
constexpr int kSearchLevels = 3;
constexpr int kSearchEntries = 20000;

// The file of `device` and `inode` near the path it had: below the nearest
// of its folders still there, breadth first, into folders of that device or
// the file's own only (no other mounted file system is walked). Empty when
// not found.
std::string searchNear(const std::string& oldPath, std::uint64_t device, std::uint64_t inode) {
    fs::path start = fs::path(oldPath).parent_path();
    struct stat top {};
    while (!start.empty() && (::stat(start.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))) {
        if (start == start.parent_path()) return {};
        start = start.parent_path();
    }
    if (start.empty()) return {};
    const auto walkable = [&](const struct stat& folder) {
        return S_ISDIR(folder.st_mode) &&
               (folder.st_dev == top.st_dev || static_cast<std::uint64_t>(folder.st_dev) == device);
    };
    std::deque<std::pair<fs::path, int>> folders{{start, 0}};
    int read = 0;
    while (!folders.empty()) {
        const auto [folder, level] = folders.front();
        folders.pop_front();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (++read > kSearchEntries) return {};
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == device &&
                static_cast<std::uint64_t>(info.st_ino) == inode)
                return it->path().string();
            if (level < kSearchLevels && walkable(info))
                folders.emplace_back(it->path(), level + 1);
        }
    }
    return {};
}

// Where the entry's file is now, when not at its path: empty when it cannot
// be found.
std::string locate(const MediaJournalEntry& entry, const MediaFileLocator& locator) {
    if (locator)
        for (const std::string& path : locator(entry.device, entry.inode))
            if (isFileOf(path, entry.device, entry.inode)) return path;
    return searchNear(entry.path, entry.device, entry.inode);
}

}  // namespace

bool deviceMounted(std::uint64_t device) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(static_cast<dev_t>(device))) + ":" +
                               std::to_string(minor(static_cast<dev_t>(device)));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, number;
        if (fields >> id >> parent >> number && number == wanted) return true;
    }
    return false;
}

Mend mendMediaJournalEntry(const MediaJournalEntry& entry, const MediaFileLocator& locator,
                           std::string* problems) {
    struct stat info {};
    const auto done = [](int error) { return error == 0 ? Mend::kDone : Mend::kLater; };
    if (::stat(entry.path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return done(mendMediaJournalEntryAt(entry, entry.path, problems));
    const std::string found = locate(entry, locator);
    if (!found.empty()) return done(mendMediaJournalEntryAt(entry, found, problems));
    // A drive not mounted may bring the file back; on a drive that is there,
    // nothing will.
    if (!deviceMounted(entry.device)) {
        tell(problems,
             entry.path + " is not there, and no mounted drive is the one that held it " +
                 "(device " + std::to_string(major(static_cast<dev_t>(entry.device))) + ":" +
                 std::to_string(minor(static_cast<dev_t>(entry.device))) +
                 "): its tag, torn by a write cut short, is put back by the first opening " +
                 "that finds it; its journal stays");
        return Mend::kLater;
    }
    tell(problems, entry.path + " cannot be found, at its path or by its device and inode; the " +
                       "tag a write cut short may have torn cannot be put back, and its journal " +
                       "is given up");
    return Mend::kDone;
}

std::uint64_t mediaJournalHash(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string renderMediaJournalEntry(const MediaJournalEntry& entry) {
    std::string out(entry.hashOnly ? kHashOnlyMagic : kMagic, sizeof kMagic);
    put64(&out, entry.device);
    put64(&out, entry.inode);
    put64(&out, entry.fileSize);
    put64(&out, entry.offset);
    if (entry.hashOnly) put64(&out, entry.newHash);
    if (!entry.hashOnly) put32(&out, entry.refused ? kRefusedFlag : 0);
    put32(&out, static_cast<std::uint32_t>(entry.path.size()));
    put32(&out, static_cast<std::uint32_t>(entry.oldBytes.size()));
    if (!entry.hashOnly) put32(&out, static_cast<std::uint32_t>(entry.newBytes.size()));
    out += entry.path;
    out += entry.oldBytes;
    if (!entry.hashOnly) out += entry.newBytes;
    // A journal write cut short fails its sum; its media write never began.
    put64(&out, mediaJournalHash(out.data(), out.size()));
    return out;
}

bool parseMediaJournalEntry(const std::string& bytes, MediaJournalEntry* entry) {
    if (bytes.size() < 4) return false;
    const bool hashOnly = bytes.compare(0, 4, kHashOnlyMagic, 4) == 0;
    if (!hashOnly && bytes.compare(0, 4, kMagic, 4) != 0) return false;
    const std::size_t head = hashOnly ? kHashOnlyHeadSize : kHeadSize;
    if (bytes.size() < head + 8) return false;
    const std::size_t lengths = head - (hashOnly ? 8 : 12);
    const std::uint64_t pathSize = littleEndian(bytes, lengths, 4),
                        oldSize = littleEndian(bytes, lengths + 4, 4);
    const std::uint64_t newSize = hashOnly ? 0 : littleEndian(bytes, lengths + 8, 4);
    const std::uint64_t flags = hashOnly ? 0 : littleEndian(bytes, 36, 4);
    if (pathSize == 0 || pathSize > kMaxPart || oldSize > kMaxPart) return false;
    if (!hashOnly && (newSize != oldSize || (flags & ~std::uint64_t{kRefusedFlag}) != 0))
        return false;
    const std::size_t end = head + static_cast<std::size_t>(pathSize + oldSize + newSize);
    if (bytes.size() < end + 8 ||
        littleEndian(bytes, end, 8) != mediaJournalHash(bytes.data(), end))
        return false;
    entry->device = littleEndian(bytes, 4, 8);
    entry->inode = littleEndian(bytes, 12, 8);
    entry->fileSize = littleEndian(bytes, 20, 8);
    entry->offset = littleEndian(bytes, 28, 8);
    entry->hashOnly = hashOnly;
    entry->refused = (flags & kRefusedFlag) != 0;
    entry->newHash = hashOnly ? littleEndian(bytes, 36, 8) : 0;
    std::size_t at = head;
    entry->path = bytes.substr(at, static_cast<std::size_t>(pathSize));
    at += static_cast<std::size_t>(pathSize);
    entry->oldBytes = bytes.substr(at, static_cast<std::size_t>(oldSize));
    at += static_cast<std::size_t>(oldSize);
    entry->newBytes = bytes.substr(at, static_cast<std::size_t>(newSize));
    return entry->offset <= entry->fileSize &&
           entry->oldBytes.size() <= entry->fileSize - entry->offset;
}

}  // namespace kv::player
