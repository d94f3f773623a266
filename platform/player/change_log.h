#pragma once
// The change log of the stand-in player's library: what the player answered
// as written is on disk when it answers, though the library file is written
// only when writes pause (library_saver.h).
//
// Each player opening appends to a log file of its own in the library
// folder, "Library Change Log-XXXXXX", and holds an exclusive lock on it
// while it is open (as the media write journals are held). A write of a
// track's set of changes appends, in this order:
//   intent    the track, its media file's identity and the copy the write
//             may make ("<file>.kvwrite"), synced before the media file is
//             touched;
//   values    the track's values as the library now holds them and the
//             identity of the file as written, synced before the write is
//             answered;
//   abandoned instead of the values, when the write was refused (the file
//             is as it was).
// A save of the library file that covers every record empties the log; a
// closing opening whose log is empty removes it.
//
// The next opening of the folder folds the logs no live opening holds into
// the library (change_log_fold.h), saves the library file and removes them.
//
// On disk a log is a sequence of records, each
//   "KVCL"  kind (1 byte)  payload size (u32)  time in ns (i64)  payload
//   FNV-1a 64 of all the bytes before it (u64)
// (little-endian), the payload a sequence of fields
//   field number (1 byte)  size (u32)  bytes
// A record cut short by a kill, or damaged, ends the log: it and anything
// after it are not read. Fields of unknown numbers are passed over.
//
// Threads: a ChangeLog may be used from any thread; its calls are serialised
// by a lock of its own (taken after the player's locks).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/player/file_identity.h"
#include "platform/player/library_file.h"

namespace kv::player {

extern const char* const kChangeLogPrefix;  // "Library Change Log-"

struct ChangeRecord {
    enum class Kind : std::uint8_t { kIntent = 1, kValues = 2, kAbandoned = 3 };
    Kind kind = Kind::kValues;
    std::int64_t timeNs = 0;  // wall clock, to order the records of several logs
    // Every kind: the track's persistent id and location. Values: also its
    // name ... disc count, artwork files and file identity as written.
    StoredTrack track;
    // Intent: the file's identity before the write, the copy the write may
    // leave behind, and the cover images waiting to join the track (staged
    // path, final path).
    std::optional<FileIdentity> before;
    std::string copyPath;
    std::vector<std::pair<std::string, std::string>> stagedImages;
};

std::string renderChangeRecord(const ChangeRecord& record);
// The whole records at the start of `bytes`, up to the first that is cut
// short or damaged; `whole` (when given) gets the bytes they take.
std::vector<ChangeRecord> parseChangeLog(const std::string& bytes, std::size_t* whole = nullptr);

// This opening's log, made at its first record.
class ChangeLog {
public:
    explicit ChangeLog(std::string folder) : folder_(std::move(folder)) {}
    // An empty log goes; one that holds records stays for the next opening.
    ~ChangeLog();
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    // Appends the record, synced when `sync`. It is stamped with the time,
    // or with its timeNs when that is later (a values record is stamped
    // later than the values it replaces, whatever the clock did), or with
    // the time of this log's last record when that is later; `stamped`
    // hears the stamp. 0, or the errno of the failure: the log is then as
    // it was before the call.
    int append(ChangeRecord record, bool sync, std::int64_t* stamped = nullptr);
    // A mark of the records so far, taken as a save of the library file
    // begins.
    std::uint64_t mark() const;
    // After a save that began at `mark` holds all it was given: empties the
    // log when no record came since and no write is under way.
    void emptyIfCovered(std::uint64_t mark);

private:
    int open();

    const std::string folder_;
    mutable std::mutex mutex_;  // guards the fields below
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t appended_ = 0;  // records appended, ever
    std::int64_t lastTimeNs_ = 0;  // the stamp of the last record
    int writesUnderWay_ = 0;      // intents not yet followed by values or abandoned
};

// The logs in a folder that no live opening holds, taken (locked) for
// folding.
class DeadChangeLogs {
public:
    DeadChangeLogs() = default;
    // Takes every log of `folder` that no live opening holds; `problems`
    // hears of one that cannot be read (it stays where it is).
    static DeadChangeLogs take(const std::string& folder, std::string* problems = nullptr);
    DeadChangeLogs(DeadChangeLogs&& other) noexcept;
    DeadChangeLogs& operator=(DeadChangeLogs&& other) noexcept;
    ~DeadChangeLogs();  // lets them go (a log not removed is a dead log again)

    bool empty() const { return logs_.empty(); }
    // Their records in the order they were made.
    const std::vector<ChangeRecord>& records() const { return records_; }
    // Removes them, once the library file holds what they hold.
    void remove();

private:
    struct Held {
        std::string path;
        int fd = -1;
    };
    void release();

    std::vector<Held> logs_;
    std::vector<ChangeRecord> records_;
};

}  // namespace kv::player
