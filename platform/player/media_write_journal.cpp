#include "platform/player/media_write_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kv::player {

namespace fs = std::filesystem;

const char* const kMediaJournalPrefix = "Media Write Journal-";

bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

namespace {

const char kMagic[4] = {'K', 'V', 'M', 'J'};
// The magic, five 64-bit numbers and two 32-bit lengths before the path.
constexpr std::size_t kHeadSize = 4 + 5 * 8 + 2 * 4;
// A tag region is small; a length beyond this is not an entry.
constexpr std::uint64_t kMaxPart = 64u << 20;

void put64(std::string* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

bool readAll(int fd, std::string* out, std::size_t size, std::uint64_t offset) {
    out->assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out->data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool readFile(int fd, std::string* out) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > 2 * kMaxPart)
        return false;
    return readAll(fd, out, static_cast<std::size_t>(info.st_size), 0);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void tell(std::string* problems, const std::string& what) {
    if (problems) *problems += what + "\n";
}

// Puts the entry's old bytes back when its write was cut short. True when
// the journal may go.
bool replayEntry(const MediaJournalEntry& entry, std::string* problems) {
    const int fd = ::open(entry.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // nothing left to mend
        tell(problems, "cannot open " + entry.path + " to put its tag back: " + std::strerror(errno));
        return false;
    }
    bool done = true;
    struct stat info {};
    std::string now;
    // Another file in its place, or one of another length, is not the
    // journalled one: it is left alone.
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == entry.device &&
        static_cast<std::uint64_t>(info.st_ino) == entry.inode &&
        static_cast<std::uint64_t>(info.st_size) == entry.fileSize &&
        readAll(fd, &now, entry.oldBytes.size(), entry.offset) && now != entry.oldBytes &&
        mediaJournalHash(now.data(), now.size()) != entry.newHash) {
        done = writeAll(fd, entry.oldBytes.data(), entry.oldBytes.size(), entry.offset) &&
               ::fdatasync(fd) == 0;
        if (!done) tell(problems, "cannot put the tag of " + entry.path + " back");
    }
    ::close(fd);
    return done;
}

}  // namespace

std::uint64_t mediaJournalHash(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string renderMediaJournalEntry(const MediaJournalEntry& entry) {
    std::string out(kMagic, sizeof kMagic);
    put64(&out, entry.device);
    put64(&out, entry.inode);
    put64(&out, entry.fileSize);
    put64(&out, entry.offset);
    put64(&out, entry.newHash);
    put32(&out, static_cast<std::uint32_t>(entry.path.size()));
    put32(&out, static_cast<std::uint32_t>(entry.oldBytes.size()));
    out += entry.path;
    out += entry.oldBytes;
    // A journal write cut short fails its sum; its media write never began.
    put64(&out, mediaJournalHash(out.data(), out.size()));
    return out;
}

bool parseMediaJournalEntry(const std::string& bytes, MediaJournalEntry* entry) {
    if (bytes.size() < kHeadSize + 8 || bytes.compare(0, 4, kMagic, 4) != 0) return false;
    const std::uint64_t pathSize = get(bytes, 44, 4), oldSize = get(bytes, 48, 4);
    if (pathSize == 0 || pathSize > kMaxPart || oldSize > kMaxPart) return false;
    const std::size_t end = kHeadSize + static_cast<std::size_t>(pathSize + oldSize);
    if (bytes.size() < end + 8 || get(bytes, end, 8) != mediaJournalHash(bytes.data(), end))
        return false;
    entry->device = get(bytes, 4, 8);
    entry->inode = get(bytes, 12, 8);
    entry->fileSize = get(bytes, 20, 8);
    entry->offset = get(bytes, 28, 8);
    entry->newHash = get(bytes, 36, 8);
    entry->path = bytes.substr(kHeadSize, static_cast<std::size_t>(pathSize));
    entry->oldBytes = bytes.substr(kHeadSize + static_cast<std::size_t>(pathSize),
                                   static_cast<std::size_t>(oldSize));
    return entry->offset <= entry->fileSize && entry->oldBytes.size() <= entry->fileSize - entry->offset;
}

MediaWriteJournal::~MediaWriteJournal() {
    if (fd_ < 0) return;
    ::unlink(name_.c_str());
    ::close(fd_);
}

bool MediaWriteJournal::open() {
    if (fd_ >= 0) return true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string name = folder_ + "/" + kMediaJournalPrefix + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // An opening that replays journals meanwhile may have taken this
        // one for a dead player's and removed it: it must still be ours.
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 &&
            ::stat(name.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev) {
            syncFolder(folder_);
            fd_ = fd;
            name_ = std::move(name);
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool MediaWriteJournal::hold(const std::string& path, int fd, std::uint64_t offset,
                             const std::string& oldBytes, const std::string& newBytes) {
    struct stat info {};
    if (!open() || ::fstat(fd, &info) != 0) return false;
    MediaJournalEntry entry;
    entry.path = path;
    entry.device = static_cast<std::uint64_t>(info.st_dev);
    entry.inode = static_cast<std::uint64_t>(info.st_ino);
    entry.fileSize = static_cast<std::uint64_t>(info.st_size);
    entry.offset = offset;
    entry.newHash = mediaJournalHash(newBytes.data(), newBytes.size());
    entry.oldBytes = oldBytes;
    const std::string bytes = renderMediaJournalEntry(entry);
    return writeAll(fd_, bytes.data(), bytes.size(), 0) && ::fdatasync(fd_) == 0;
}

void MediaWriteJournal::release() {
    // Unsynced: a cleared entry that a power cut brings back finds its file
    // wholly new and is dropped.
    static const char kCleared[sizeof kMagic] = {};
    if (fd_ >= 0) writeAll(fd_, kCleared, sizeof kCleared, 0);
}

void replayMediaWriteJournals(const std::string& folder, std::string* problems) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kMediaJournalPrefix, 0) != 0) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A journal a live opening holds is its own business.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string bytes;
        MediaJournalEntry entry;
        // A cleared or cut-short entry is no write to mend; one that cannot
        // be read now stays for the next opening.
        bool done = readFile(fd, &bytes);
        if (!done)
            tell(problems, "cannot read " + path);
        else if (parseMediaJournalEntry(bytes, &entry))
            done = replayEntry(entry, problems);
        if (done) ::unlink(path.c_str());
        ::close(fd);
    }
}

}  // namespace kv::player
