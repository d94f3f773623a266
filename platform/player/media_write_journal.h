#pragma once
// The rollback journal of the player's in-place tag writes.
//
// A tag written over the old one in the media file itself (no copy of the
// file) could be cut short by a crash or a power cut, and leave the file
// with part of the new tag over part of the old one. Before the first byte
// is overwritten, the bytes that will change are stored here, synced to
// disk, with the file's identity and a hash of the bytes about to be
// written; once the new bytes are synced in the file, the entry is cleared.
//
// Each player opening keeps one journal file in its library folder, named
// "Media Write Journal-XXXXXX", and holds an exclusive lock on it while it
// is open. When a player opens the folder it replays every journal no live
// opening holds: a file whose journalled bytes are neither wholly old nor
// wholly new gets its old bytes back; then the journal goes.
//
// Threads: one journal is used by one writer at a time (the player's media
// writes are serialised); replay runs before the opening answers calls.
#include <cstdint>
#include <string>

namespace kv::player {

// One journalled write: the bytes of `path` at `offset` before it.
struct MediaJournalEntry {
    std::string path;
    std::uint64_t device = 0, inode = 0, fileSize = 0, offset = 0;
    std::uint64_t newHash = 0;  // of the bytes being written
    std::string oldBytes;
};

// The entry's bytes as the journal file holds them, and back. Parsing takes
// any bytes (a journal file cut short, cleared or foreign) and is false for
// anything but a whole entry.
std::string renderMediaJournalEntry(const MediaJournalEntry& entry);
bool parseMediaJournalEntry(const std::string& bytes, MediaJournalEntry* entry);

// Writes all of `data` at `offset` of the open file `fd`; false on an error.
bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset);
std::uint64_t mediaJournalHash(const char* data, std::size_t size);

class MediaWriteJournal {
public:
    explicit MediaWriteJournal(std::string folder) : folder_(std::move(folder)) {}
    ~MediaWriteJournal();
    MediaWriteJournal(const MediaWriteJournal&) = delete;
    MediaWriteJournal& operator=(const MediaWriteJournal&) = delete;

    // Stores the bytes `oldBytes` at `offset` of the open file `fd` (named
    // `path`), about to be overwritten by `newBytes`, synced to disk. False
    // when it cannot: the file must not be written in place.
    bool hold(const std::string& path, int fd, std::uint64_t offset, const std::string& oldBytes,
              const std::string& newBytes);
    // The new bytes are synced in the file: the entry is over.
    void release();

private:
    bool open();

    std::string folder_;
    std::string name_;
    int fd_ = -1;
};

// Replays the journals in `folder` that no live opening holds, and removes
// them. A journal whose file cannot be reached now (other than gone) stays
// for the next opening; `problems` (when given) hears of it.
void replayMediaWriteJournals(const std::string& folder, std::string* problems = nullptr);

extern const char* const kMediaJournalPrefix;

}  // namespace kv::player
