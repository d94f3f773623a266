/*
 * Takes the change logs an earlier player left in a library folder into a LibraryModel.
 * foldLegacyChangeLogs scans the folder for logs, locks each one without waiting, checks its
 * signature against the list kept in the model's top-level keys, and parses it with parseLog and
 * parsePayload. It then replays the records of all logs together in time order: values records
 * update tracks, and writes left unended are cleaned up with closeWrite. The returned paths are
 * unlinked by removeLegacyChangeLogs, and listed logs left behind are unlinked by
 * removeTakenLegacyChangeLogs.
 */
#include "platform/player/store/legacy_change_logs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/player/media_file_writer.h"
#include "platform/player/media_journal_entry.h"

namespace kv::player {

namespace fs = std::filesystem;

namespace {

const char* const kLogPrefix = "Library Change Log-";
const char kMagic[4] = {'K', 'V', 'C', 'L'};
// Magic, kind, payload size and time before the payload; the sum after it.
constexpr std::size_t kHeadSize = 4 + 1 + 4 + 8;
// The sum is compared with mediaJournalHash over the head and payload. With a 10-byte payload at
// offset 0, the payload ends at 27, the sum covers 27 to 34, and the next record starts at 35.
constexpr std::size_t kSumSize = 8;
// A record that claims more than 16 MiB ends the read of its log.
constexpr std::uint64_t kMaxPayload = 16u << 20;
// Any other kind byte ends parseLog.
constexpr std::uint8_t kIntent = 1, kValues = 2, kAbandoned = 3;

// The payload's field numbers, as that version wrote them.
enum Field : std::uint8_t {
    kPersistentId = 1,
    kLocation = 2,
    kCopyPath = 3,
    kStagedImage = 4,  // staged path, a NUL, final path
    kName = 10,        // ... to kComment = 16, in StoredTrack's order of texts
    kComment = 16,
    kYear = 20,  // ... to kDiscCount = 24
    kDiscCount = 24,
    kArtworkFile = 30,
};

// One parsed record: track holds the persistent id, location and values, and copyPath and staged
// are filled only for intents.
struct Record {
    std::uint8_t kind = 0;
    std::int64_t timeNs = 0;
    StoredTrack track;
    std::string copyPath;
    std::vector<std::pair<std::string, std::string>> staged;
};

// Field numbers kName to kComment index this array, so field 12 is index 2, albumArtist.
std::array<std::optional<std::string>*, 7> textsOf(StoredTrack& track) {
    return {&track.name,  &track.artist,   &track.albumArtist, &track.album,
            &track.genre, &track.composer, &track.comment};
}
// Field numbers kYear to kDiscCount index this array, so field 22 is index 2, trackCount.
std::array<std::int32_t*, 5> numbersOf(StoredTrack& track) {
    return {&track.year, &track.trackNumber, &track.trackCount, &track.discNumber,
            &track.discCount};
}

// The payload is a run of fields, each one byte of field number, a 4-byte little-endian length,
// and the bytes. Unknown field numbers are skipped.
bool parsePayload(const std::string& payload, Record* record) {
    std::size_t at = 0;
    while (at < payload.size()) {
        // Fewer than 5 bytes left means a field head is cut short.
        if (payload.size() - at < 5) return false;
        const auto field = static_cast<std::uint8_t>(payload[at]);
        const std::uint64_t size = littleEndian(payload, at + 1, 4);
        at += 5;
        // The length is compared with the bytes remaining rather than added to `at`, so a huge
        // length cannot overflow.
        if (size > payload.size() - at) return false;
        const std::string bytes = payload.substr(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        if (field >= kName && field <= kComment) {
            *textsOf(record->track)[field - kName] = bytes;
        } else if (field >= kYear && field <= kDiscCount) {
            // Going through uint32 keeps negative numbers, so 0xFFFFFFFF reads as -1.
            if (bytes.size() != 4) return false;
            *numbersOf(record->track)[field - kYear] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(littleEndian(bytes, 0, 4)));
        } else if (field == kPersistentId) {
            if (bytes.size() != 8) return false;
            record->track.persistentId = littleEndian(bytes, 0, 8);
        } else if (field == kLocation) {
            record->track.location = bytes;
        } else if (field == kCopyPath) {
            record->copyPath = bytes;
        } else if (field == kStagedImage) {
            const std::size_t nul = bytes.find('\0');
            if (nul == std::string::npos) return false;
            // Only the first NUL splits the pair; the final path keeps any NUL after it.
            record->staged.emplace_back(bytes.substr(0, nul), bytes.substr(nul + 1));
        } else if (field == kArtworkFile) {
            record->track.artworkFiles.push_back(bytes);
        }
    }
    // A payload without a nonzero persistent id fails, and parseLog then stops at its record.
    return record->track.persistentId != 0;
}

// The whole records at the start of the log; whether it was read to its end.
std::vector<Record> parseLog(const std::string& bytes, bool* whole) {
    std::vector<Record> records;
    std::size_t at = 0;
    // At least the head and the sum (25 bytes) must remain, starting with the magic.
    while (bytes.size() - at >= kHeadSize + kSumSize && bytes.compare(at, 4, kMagic, 4) == 0) {
        const auto kind = static_cast<std::uint8_t>(bytes[at + 4]);
        const std::uint64_t size = littleEndian(bytes, at + 5, 4);
        if (kind < kIntent || kind > kAbandoned || size > kMaxPayload ||
            size > bytes.size() - at - kHeadSize - kSumSize)
            break;
        const std::size_t end = at + kHeadSize + static_cast<std::size_t>(size);
        // A sum mismatch ends the read; later records are not trusted.
        if (littleEndian(bytes, end, 8) != mediaJournalHash(bytes.data() + at, end - at)) break;
        Record record;
        record.kind = kind;
        record.timeNs = static_cast<std::int64_t>(littleEndian(bytes, at + 9, 8));
        if (!parsePayload(bytes.substr(at + kHeadSize, static_cast<std::size_t>(size)), &record))
            break;
        records.push_back(std::move(record));
        at = end + kSumSize;
    }
    *whole = at == bytes.size();
    return records;
}

// The file is read from offset 0 up to its size at the fstat call.
bool readWhole(int fd, std::string* out) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size >= 0 &&
           readAll(fd, out, static_cast<std::size_t>(info.st_size), 0);
}

// The persistent id is tried first, then the location; an empty location matches nothing.
StoredTrack* trackOf(LibraryModel* model, const StoredTrack& named) {
    if (StoredTrack* track = model->trackByPersistentId(named.persistentId)) return track;
    return named.location.empty() ? nullptr : model->trackByLocation(named.location);
}

// A track without a change time counts as 0, so any record with a nonnegative time wins.
std::int64_t changeTimeOf(const StoredTrack& track) {
    const Plist* time = track.other.find(kLegacyChangeTimeKey);
    return time ? time->asInteger() : 0;
}

// What a write that never ended made beside its track's file and in its
// artwork folder goes; the file is read again by the caller.
void closeWrite(const Record& intent, const StoredTrack& track, const LibraryModel& model) {
    std::error_code ec;
    const std::string file = taggedFileOf(track);
    // The copy is removed only when its path is exactly the write copy of the track's current
    // file; any other path is left.
    if (!file.empty() && intent.copyPath == mediaWriteCopyOf(file)) fs::remove(intent.copyPath, ec);
    // A staged image is removed only when it is named after its final path plus ".adding" and that
    // final path lies in the track's artwork folder.
    for (const auto& [staged, final] : intent.staged)
        if (staged == final + ".adding" &&
            fs::path(final).parent_path() == model.artworkFolder(track))
            fs::remove(staged, ec);
}

// The logs the library took in, as "<file name> <size>:<modified-ns>" (a
// copy of the folder keeps them), listed in the library file's top level:
// the store keeps that with the other keys of the top level, and every
// export writes it, so a store built again from its export knows them.
const char* const kTakenLogsKey = "Stand-In Earlier Change Logs Taken";

// A key of any other type reads as no list, and addTakenLogs then replaces it with an empty array.
Plist* takenLogsOf(Plist& rootKeys) {
    Plist* listed = rootKeys.find(kTakenLogsKey);
    return listed && listed->type == Plist::Type::Array ? listed : nullptr;
}

Plist& addTakenLogs(Plist& rootKeys) {
    rootKeys.set(kTakenLogsKey, Plist::makeArray());
    return *rootKeys.find(kTakenLogsKey);
}

// The size and modified time make a log that changed after it was listed read as a new log.
std::string signatureOf(const std::string& path, int fd) {
    const FileIdentity identity = identityOfOpen(fd);
    return fs::path(path).filename().string() + " " + std::to_string(identity.size) + ":" +
           std::to_string(identity.modifiedNs);
}

bool isListed(const Plist* listed, const std::string& signature) {
    if (!listed) return false;
    for (const Plist& entry : listed->array)
        if (entry.text == signature) return true;
    return false;
}

}  // namespace

std::vector<std::string> foldLegacyChangeLogs(LibraryModel* model, std::string* log) {
    std::vector<std::string> taken;
    std::vector<Record> records;
    Plist* listed = takenLogsOf(model->rootKeys());
    int passedOver = 0;
    std::error_code ec;
    // An error while iterating ends the scan quietly with the logs found so far.
    for (fs::directory_iterator it(model->folder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(kLogPrefix, 0) != 0) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string bytes;
        // The lock fails while a live opening of that version holds the log; it is released by the
        // close below.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const std::string signature = signatureOf(path, fd);
        const bool takenBefore = free && isListed(listed, signature);
        const bool read = free && !takenBefore && readWhole(fd, &bytes);
        ::close(fd);
        // Logs listed before are returned for removal, but their records are not applied again.
        if (takenBefore) {  // left by an opening that ended before it removed it
            taken.push_back(path);
            ++passedOver;
            continue;
        }
        if (!read) continue;  // a live opening's, or unreadable: left as it is
        // The signature is listed even for a damaged log, so its readable part is taken in only
        // once.
        if (!listed) listed = &addTakenLogs(model->rootKeys());
        listed->array.push_back(Plist::makeString(signature));
        bool whole = false;
        std::vector<Record> found = parseLog(bytes, &whole);
        if (!whole && log)
            *log += "the change log " + path +
                    " of an earlier player is cut short or damaged after " +
                    std::to_string(found.size()) + " whole records; the rest is passed over\n";
        for (Record& record : found) records.push_back(std::move(record));
        taken.push_back(path);
    }
    // Because the sort is stable, records with equal times keep the order of the folder listing
    // and then of their log.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.timeNs < b.timeNs; });
    // Each write under way is keyed by its persistent id, and a later intent for the same id
    // replaces an earlier one.
    std::map<std::uint64_t, const Record*> underWay;
    int values = 0;
    for (const Record& record : records) {
        if (record.kind == kIntent) {
            underWay[record.track.persistentId] = &record;
            continue;
        }
        // Any values or abandoned record ends the write under way, and abandoned records do
        // nothing more.
        underWay.erase(record.track.persistentId);
        if (record.kind != kValues) continue;
        StoredTrack* track = trackOf(model, record.track);
        // An equal time still wins; only a strictly older record loses to the library file.
        if (!track || record.timeNs < changeTimeOf(*track)) continue;
        copyTagValues(record.track, track);
        // The artwork list is replaced whole, even by an empty list.
        track->artworkFiles = record.track.artworkFiles;
        ++values;
    }
    // What is left are intents with no later record for their id.
    for (const auto& [id, intent] : underWay)
        if (const StoredTrack* track = trackOf(model, intent->track))
            closeWrite(*intent, *track, *model);
    // For example, with 3 logs returned and 1 passed over, the note counts 2 logs read.
    const size_t read = taken.size() - static_cast<size_t>(passedOver);
    if (read > 0 && log)
        *log += "took in " + std::to_string(values) + " values records of " + std::to_string(read) +
                " change logs an earlier player left\n";
    if (passedOver > 0 && log)
        *log += "passed over " + std::to_string(passedOver) +
                " change logs of an earlier player that the library took in before\n";
    return taken;
}

// Unlink failures are ignored.
void removeLegacyChangeLogs(const std::vector<std::string>& logs) {
    for (const std::string& path : logs) ::unlink(path.c_str());
}

// The keys are taken by value, so the caller's keys are not touched.
int removeTakenLegacyChangeLogs(const std::string& folder, Plist rootKeys) {
    const Plist* listed = takenLogsOf(rootKeys);
    if (!listed) return 0;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(kLogPrefix, 0) != 0) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A log is unlinked only while this call holds its lock and its current signature is
        // listed, so a live opening's log or one changed since listing stays.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && isListed(listed, signatureOf(path, fd)) &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace kv::player
