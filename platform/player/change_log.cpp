/*
 * Turns change records into bytes and back, and manages the log files that hold them.
 * renderChangeRecord wraps the payload from renderPayload in a head and a trailing
 * mediaJournalHash sum. parseChangeLog walks the records until the first one that fails a check,
 * handing each payload to parsePayload and takeField. ChangeLog owns this opening's file, which
 * append creates through open(), and tracks its size, record count, last stamp and open intents,
 * so that emptyIfCovered and the destructor know when the file may be emptied or removed.
 * DeadChangeLogs::take locks and reads every unheld log in the folder and keeps each descriptor,
 * so each lock lasts until remove or release.
 */
#include "platform/player/change_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/player/durable_file.h"
#include "platform/player/media_write_journal.h"

namespace kv::player {

namespace fs = std::filesystem;

const char* const kChangeLogPrefix = "Library Change Log-";

namespace {

const char kMagic[4] = {'K', 'V', 'C', 'L'};
// Magic, kind, payload size and time before the payload; the sum after it.
constexpr std::size_t kHeadSize = 4 + 1 + 4 + 8;
constexpr std::size_t kSumSize = 8;
// A record holds a track's texts and paths; more than this is no record.
constexpr std::uint64_t kMaxPayload = 16u << 20;

// The payload's field numbers.
enum Field : std::uint8_t {
    kPersistentId = 1,
    kLocation = 2,
    kCopyPath = 3,
    kStagedImage = 4,  // staged path, a NUL, final path
    kBefore = 5,
    kIdentity = 6,
    kName = 10,
    kArtist = 11,
    kAlbumArtist = 12,
    kAlbum = 13,
    kGenre = 14,
    kComposer = 15,
    kComment = 16,
    kYear = 20,
    kTrackNumber = 21,
    kTrackCount = 22,
    kDiscNumber = 23,
    kDiscCount = 24,
    kArtworkFile = 30,
};

// Writes the low `bytes` bytes of value, lowest first: 0x0102 with 2 bytes gives 0x02 then 0x01,
// and any higher bits are dropped.
void putLittleEndian(std::string* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Undoes putLittleEndian by folding from the highest byte down; the caller must make sure at +
// bytes lies within `in`.
std::uint64_t littleEndian(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

// Each field costs 5 bytes beyond its data, so a persistent id field takes 1 + 4 + 8 = 13.
void putField(std::string* out, Field field, const std::string& bytes) {
    out->push_back(static_cast<char>(field));
    putLittleEndian(out, bytes.size(), 4);
    *out += bytes;
}

void putNumber(std::string* out, Field field, std::uint64_t value, int bytes) {
    std::string encoded;
    putLittleEndian(&encoded, value, bytes);
    putField(out, field, encoded);
}

// The track's texts from kName on, and its numbers from kYear on, in the
// order of their field numbers.
std::array<std::optional<std::string>*, 7> textsOf(StoredTrack& track) {
    return {&track.name,  &track.artist,   &track.albumArtist, &track.album,
            &track.genre, &track.composer, &track.comment};
}
// The index arithmetic in renderPayload and takeField maps array slot i to kName + i (10..16) and
// kYear + i (20..24), so reordering these arrays changes which field number a value is stored
// under.
std::array<std::int32_t*, 5> numbersOf(StoredTrack& track) {
    return {&track.year, &track.trackNumber, &track.trackCount, &track.discNumber,
            &track.discCount};
}

std::string renderPayload(const ChangeRecord& record) {
    // The track is copied because textsOf and numbersOf need a non-const track to hand out
    // pointers, and record is const.
    StoredTrack track = record.track;
    std::string out;
    putNumber(&out, kPersistentId, track.persistentId, 8);
    if (!track.location.empty()) putField(&out, kLocation, track.location);
    // Only intents carry the before identity, the copy path and the staged images; an abandoned
    // record ends after the id and location at the check below.
    if (record.kind == ChangeRecord::Kind::kIntent) {
        if (record.before) putField(&out, kBefore, formatFileIdentity(*record.before));
        if (!record.copyPath.empty()) putField(&out, kCopyPath, record.copyPath);
        for (const auto& [staged, final] : record.stagedImages)
            putField(&out, kStagedImage, staged + std::string(1, '\0') + final);
    }
    if (record.kind != ChangeRecord::Kind::kValues) return out;
    const auto texts = textsOf(track);
    for (size_t i = 0; i < texts.size(); ++i)
        if (*texts[i]) putField(&out, static_cast<Field>(kName + i), **texts[i]);
    const auto numbers = numbersOf(track);
    for (size_t i = 0; i < numbers.size(); ++i)
        putNumber(&out, static_cast<Field>(kYear + i), static_cast<std::uint32_t>(*numbers[i]), 4);
    for (const std::string& file : track.artworkFiles) putField(&out, kArtworkFile, file);
    if (track.fileIdentity) putField(&out, kIdentity, formatFileIdentity(*track.fileIdentity));
    return out;
}

// Reads one field's bytes into the record; false when they do not fit it.
bool takeField(std::uint8_t field, const std::string& bytes, ChangeRecord* record) {
    StoredTrack& track = record->track;
    // Parses into a local first, so a malformed identity leaves the target as it was and rejects
    // the field.
    const auto identity = [&bytes](std::optional<FileIdentity>* out) {
        FileIdentity parsed;
        if (!parseFileIdentity(bytes, &parsed)) return false;
        *out = parsed;
        return true;
    };
    if (field >= kName && field <= kComment) {
        *textsOf(track)[field - kName] = bytes;
        return true;
    }
    if (field >= kYear && field <= kDiscCount) {
        if (bytes.size() != 4) return false;
        *numbersOf(track)[field - kYear] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(littleEndian(bytes, 0, 4)));
        return true;
    }
    switch (field) {
        case kPersistentId:
            if (bytes.size() != 8) return false;
            track.persistentId = littleEndian(bytes, 0, 8);
            return true;
        case kLocation:
            track.location = bytes;
            return true;
        case kCopyPath:
            record->copyPath = bytes;
            return true;
        case kStagedImage: {
            const std::size_t nul = bytes.find('\0');
            // Exactly one NUL must split the staged path from the final path; no NUL or a second
            // one rejects the field, and with it the record.
            if (nul == std::string::npos || bytes.find('\0', nul + 1) != std::string::npos)
                return false;
            record->stagedImages.emplace_back(bytes.substr(0, nul), bytes.substr(nul + 1));
            return true;
        }
        case kBefore:
            return identity(&record->before);
        case kIdentity:
            return identity(&track.fileIdentity);
        case kArtworkFile:
            track.artworkFiles.push_back(bytes);
            return true;
        default:
            return true;  // a field of a later version: passed over
    }
}

// Fields apply in the order they are read, so a repeated single-valued field keeps its last value,
// while artwork and staged-image fields accumulate.
bool parsePayload(const std::string& payload, ChangeRecord* record) {
    std::size_t at = 0;
    while (at < payload.size()) {
        // Fewer than 5 bytes left cannot hold a field number and size, so stray trailing bytes
        // fail the payload.
        if (payload.size() - at < 5) return false;
        const std::uint8_t field = static_cast<std::uint8_t>(payload[at]);
        const std::uint64_t size = littleEndian(payload, at + 1, 4);
        at += 5;
        // Comparing against the remaining length, rather than adding to `at`, cannot overflow.
        if (size > payload.size() - at) return false;
        if (!takeField(field, payload.substr(at, static_cast<std::size_t>(size)), record))
            return false;
        at += static_cast<std::size_t>(size);
    }
    // A payload without a non-zero persistent id fails, which ends the log at that record.
    return record->track.persistentId != 0;
}

// Reads as many bytes as fstat reported, using pread from offset 0 and retrying on EINTR; reaching
// end of file early returns false.
bool readWhole(int fd, std::string* out) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return false;
    out->assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < out->size()) {
        const ssize_t n =
            ::pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string renderChangeRecord(const ChangeRecord& record) {
    const std::string payload = renderPayload(record);
    // The sum appended below covers the head as well as the payload, so a damaged kind, size or
    // stamp is caught too.
    std::string out(kMagic, sizeof kMagic);
    out.push_back(static_cast<char>(record.kind));
    putLittleEndian(&out, payload.size(), 4);
    putLittleEndian(&out, static_cast<std::uint64_t>(record.timeNs), 8);
    out += payload;
    putLittleEndian(&out, mediaJournalHash(out.data(), out.size()), 8);
    return out;
}

std::vector<ChangeRecord> parseChangeLog(const std::string& bytes, std::size_t* whole) {
    std::vector<ChangeRecord> records;
    std::size_t at = 0;
    // Stops when fewer than 25 bytes remain or the magic is missing; `at` then sits just past the
    // last whole record.
    while (bytes.size() - at >= kHeadSize + kSumSize && bytes.compare(at, 4, kMagic, 4) == 0) {
        const auto kind = static_cast<std::uint8_t>(bytes[at + 4]);
        const std::uint64_t size = littleEndian(bytes, at + 5, 4);
        // Subtracting from the remaining length keeps this check from overflowing; a size that
        // runs past the buffer marks a record cut short.
        if (size > kMaxPayload || size > bytes.size() - at - kHeadSize - kSumSize) break;
        const std::size_t end = at + kHeadSize + static_cast<std::size_t>(size);
        if (littleEndian(bytes, end, 8) != mediaJournalHash(bytes.data() + at, end - at)) break;
        ChangeRecord record;
        // A kind outside 1..3 matches no Kind and ends the log as damage does.
        if (kind < 1 || kind > 3) break;
        record.kind = static_cast<ChangeRecord::Kind>(kind);
        record.timeNs = static_cast<std::int64_t>(littleEndian(bytes, at + 9, 8));
        if (!parsePayload(bytes.substr(at + kHeadSize, static_cast<std::size_t>(size)), &record))
            break;
        records.push_back(std::move(record));
        at = end + kSumSize;
    }
    if (whole) *whole = at;
    return records;
}

// ---------------------------------------------------------------- this opening's log

ChangeLog::~ChangeLog() {
    // A log that was never opened has no file to remove.
    if (fd_ < 0) return;
    // Removed while still locked, so that no opening takes it for a dead one.
    if (size_ == 0 && writesUnderWay_ == 0 && ::unlink(path_.c_str()) == 0) syncFolderOf(path_);
    ::close(fd_);
}

int ChangeLog::open() {
    if (fd_ >= 0) return 0;
    int error = 0;
    // A fresh random name is tried up to three times when the lock or the identity check fails; a
    // failure of mkostemp itself returns at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string name = folder_ + "/" + kChangeLogPrefix + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        // An opening that folds dead logs meanwhile may have taken this one
        // for a dead opening's and removed it: it must still be ours.
        struct stat mine {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 &&
            ::stat(name.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev) {
            // Syncing the folder makes the new name durable before any record depends on it; if
            // the sync fails, the file is removed and the error is returned.
            if ((error = syncFolderOf(name)) != 0) {
                ::unlink(name.c_str());
                ::close(fd);
                return error;
            }
            fd_ = fd;
            path_ = std::move(name);
            return 0;
        }
        error = errno != 0 ? errno : EIO;
        ::close(fd);
    }
    return error;
}

int ChangeLog::append(ChangeRecord record, bool sync, std::int64_t* stamped) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Values or abandoned end the write an intent began, appended or not.
    if (record.kind != ChangeRecord::Kind::kIntent && writesUnderWay_ > 0) --writesUnderWay_;
    // For example, a clock of 100, a record timeNs of 150 and a last stamp of 120 give 150; if the
    // clock steps back below 120, the stamp is still 120, so this log's stamps never decrease.
    record.timeNs = std::max({nowNs(), record.timeNs, lastTimeNs_});
    if (stamped) *stamped = record.timeNs;
    // The file is made at the first record and under the mutex, so an opening that never writes
    // leaves no log behind.
    if (const int error = open()) return error;
    const std::string bytes = renderChangeRecord(record);
    int error = 0;
    // The record goes at size_, the end of the whole records written so far.
    if (!writeAll(fd_, bytes.data(), bytes.size(), size_))
        error = errno != 0 ? errno : EIO;
    else if (sync && ::fdatasync(fd_) != 0)
        error = errno;
    if (error != 0) {
        // No torn record stays in front of the next one.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::fdatasync(fd_);
        return error;
    }
    size_ += bytes.size();
    ++appended_;
    lastTimeNs_ = record.timeNs;
    // Counted only once the intent is on disk, so a failed intent append leaves the count
    // unchanged.
    if (record.kind == ChangeRecord::Kind::kIntent) ++writesUnderWay_;
    return 0;
}

std::uint64_t ChangeLog::mark() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // appended_ only grows, so a later count equal to this mark means no record came in between.
    return appended_;
}

void ChangeLog::emptyIfCovered(std::uint64_t mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An open intent keeps the log, since a fold needs that intent if the process ends before its
    // values or abandoned record.
    if (fd_ < 0 || size_ == 0 || appended_ != mark || writesUnderWay_ != 0) return;
    // Unsynced: records a power cut brings back are folded again, to the
    // same values.
    if (::ftruncate(fd_, 0) == 0) size_ = 0;
}

// ---------------------------------------------------------------- dead logs

DeadChangeLogs DeadChangeLogs::take(const std::string& folder, std::string* problems) {
    DeadChangeLogs dead;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // rfind at position 0 tests for a name prefix only.
        if (it->path().filename().string().rfind(kChangeLogPrefix, 0) != 0) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A log a live opening holds is its own business.
        std::string bytes;
        // A live opening holds LOCK_EX on its log, so this non-blocking lock fails on it; that
        // includes this process's own ChangeLog, because flock locks belong to each open file
        // description.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (!readWhole(fd, &bytes)) {
            if (problems) *problems += "cannot read " + path + ": " + std::strerror(errno) + "\n";
            ::close(fd);
            continue;
        }
        // The log is kept, with its lock held, even when none of it parses, so remove deletes it
        // with the rest.
        dead.logs_.push_back({path, fd});
        std::size_t whole = 0;
        std::vector<ChangeRecord> records = parseChangeLog(bytes, &whole);
        if (whole < bytes.size() && problems)
            *problems += path + ": " + std::to_string(bytes.size() - whole) +
                         " bytes at its end are no whole record (cut short), passed over\n";
        for (ChangeRecord& record : records) dead.records_.push_back(std::move(record));
    }
    // Each log is in order; the logs of several openings interleave by time.
    std::stable_sort(
        dead.records_.begin(), dead.records_.end(),
        [](const ChangeRecord& a, const ChangeRecord& b) { return a.timeNs < b.timeNs; });
    return dead;
}

DeadChangeLogs::DeadChangeLogs(DeadChangeLogs&& other) noexcept
    : logs_(std::move(other.logs_)), records_(std::move(other.records_)) {
    // Clearing the moved-from list stops its destructor from closing descriptors that are now
    // owned here.
    other.logs_.clear();
}

DeadChangeLogs& DeadChangeLogs::operator=(DeadChangeLogs&& other) noexcept {
    if (this != &other) {
        // This object's own logs are let go first, left in the folder unremoved.
        release();
        logs_ = std::move(other.logs_);
        records_ = std::move(other.records_);
        other.logs_.clear();
    }
    return *this;
}

DeadChangeLogs::~DeadChangeLogs() {
    release();
}

void DeadChangeLogs::release() {
    for (const Held& log : logs_) ::close(log.fd);
    logs_.clear();
}

void DeadChangeLogs::remove() {
    // Names are unlinked while their descriptors still hold the locks, so no other opening takes a
    // log midway; one folder sync suffices because take found them all in one folder.
    for (const Held& log : logs_) ::unlink(log.path.c_str());
    if (!logs_.empty()) syncFolderOf(logs_.front().path);
    release();
    records_.clear();
}

}  // namespace kv::player
