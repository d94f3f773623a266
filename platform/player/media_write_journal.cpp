#include "platform/player/media_write_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kv::player {

namespace fs = std::filesystem;

const char* const kMediaJournalPrefix = "Media Write Journal-";

namespace {

// A journal file is one entry: a tag region and its path, never this big.
constexpr off_t kLargestJournalFile = 256 << 20;

bool readJournalFile(int fd, std::string* out) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size >= 0 && info.st_size <= kLargestJournalFile &&
           readAll(fd, out, static_cast<size_t>(info.st_size), 0);
}

// Locks the journal file open at `fd`; whether `name` still names it once
// locked (another opening's replay may have removed it meanwhile).
bool lockNamed(int fd, const std::string& name) {
    struct stat mine {
    }, named{};
    return ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 &&
           ::stat(name.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
           mine.st_dev == named.st_dev;
}

void tell(std::string* problems, const std::string& what) {
    if (problems) *problems += what + "\n";
}

// Mends an entry an earlier player's journal file holds, under the file's
// lock and only while the file is there (another opening may mend it
// meanwhile); the file goes once mended.
int mendFromJournalFile(const MediaJournalEntry& held, const std::string& path,
                        std::string* problems) {
    const int fd = ::open(held.journalFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string bytes;
    MediaJournalEntry entry;
    int error = 0;
    if (lockNamed(fd, held.journalFile) && readJournalFile(fd, &bytes) &&
        parseMediaJournalEntry(bytes, &entry) && entry.device == held.device &&
        entry.inode == held.inode) {
        error = mendMediaJournalEntryAt(entry, path, problems);
        if (error == 0) ::unlink(held.journalFile.c_str());
    }
    ::close(fd);
    return error;
}

}  // namespace

bool MediaWriteJournal::hold(const std::string& path, int fd, std::uint64_t offset,
                             const std::string& oldBytes, const std::string& newBytes) {
    refusedLast_ = false;
    if (newBytes.size() != oldBytes.size()) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    held_ = MediaJournalEntry();
    held_.path = path;
    held_.device = static_cast<std::uint64_t>(info.st_dev);
    held_.inode = static_cast<std::uint64_t>(info.st_ino);
    held_.fileSize = static_cast<std::uint64_t>(info.st_size);
    held_.offset = offset;
    held_.oldBytes = oldBytes;
    held_.newBytes = newBytes;
    failure_ = keeper_.noteWrite(path, &held_);
    holding_ = succeeded(failure_);
    return holding_;
}

HRESULT MediaWriteJournal::holdCopy(const std::string& path) {
    refusedLast_ = false;
    holding_ = false;
    failure_ = keeper_.noteWrite(path, nullptr);
    return failure_;
}

void MediaWriteJournal::refuse() {
    if (!holding_) return;
    holding_ = false;
    held_.refused = true;
    keeper_.keepRefused(&held_);
    kept_.push_back(held_);
    refusedLast_ = true;
}

int MediaWriteJournal::mendBeforeWrite(const std::string& path, std::string* problems) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;  // no file: the write says so
    const auto same = [&info](const MediaJournalEntry& entry) {
        return entry.device == static_cast<std::uint64_t>(info.st_dev) &&
               entry.inode == static_cast<std::uint64_t>(info.st_ino);
    };
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (!same(*it)) {
            ++it;
            continue;
        }
        // Another opening may have mended the file and ended the note since,
        // and the file been written again: then there is nothing to mend.
        if (keeper_.stillKept(*it)) {
            if (const int error = mendMediaJournalEntryAt(*it, path, problems)) return error;
            keeper_.forget(*it);
        }
        it = kept_.erase(it);
    }
    for (auto it = unmended_.begin(); it != unmended_.end();) {
        if (!same(*it)) {
            ++it;
            continue;
        }
        if (!it->journalFile.empty()) {
            if (const int error = mendFromJournalFile(*it, path, problems)) return error;
        } else if (keeper_.stillKept(*it)) {
            if (const int error = mendMediaJournalEntryAt(*it, path, problems)) return error;
            keeper_.forget(*it);
        }
        it = unmended_.erase(it);
    }
    return 0;
}

void MediaWriteJournal::leftUnmended(std::vector<MediaJournalEntry> entries) {
    for (MediaJournalEntry& entry : entries) unmended_.push_back(std::move(entry));
}

void replayMediaWriteJournals(const std::string& folder, std::string* problems,
                              std::vector<MediaJournalEntry>* unmended,
                              const MediaFileLocator& locator) {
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
        bool done = readJournalFile(fd, &bytes);
        if (!done)
            tell(problems, "cannot read " + path);
        else if (parseMediaJournalEntry(bytes, &entry))
            done = mendMediaJournalEntry(entry, locator, problems) == Mend::kDone;
        if (done) {
            ::unlink(path.c_str());
        } else if (!entry.path.empty()) {
            tell(problems, "the journal of " + entry.path + " stays for the next opening, or " +
                               "this one's next write of the file");
            entry.journalFile = path;
            if (unmended) unmended->push_back(std::move(entry));
        }
        ::close(fd);
    }
}

}  // namespace kv::player
