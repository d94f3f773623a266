#pragma once
// The rollback journal of the player's in-place tag writes.
//
// A tag written over the old one in the media file itself (no copy of the
// file) could be cut short by a crash or a power cut, and leave the file
// with part of the new tag over part of the old one. Before the first byte
// is overwritten, the bytes that will change are stored here with the bytes
// about to be written and the file's identity, synced to disk; once the new
// bytes are synced in the file, the entry is cleared.
//
// Each player opening keeps a journal file in its library folder, named
// "Media Write Journal-XXXXXX", and holds an exclusive lock on it (and on
// those of the entries it refused, below) while it is open. When a player
// opens the folder it replays every journal no live opening holds, and
// mends only what the player tore: a file whose journalled bytes are a mix
// of the old bytes and the new ones (every 512-byte block of the file
// wholly old or wholly new, but for at most two blocks cut part way, one by
// the write and one by its put-back, where each byte is old or new) gets
// its old bytes back. A file wholly old or wholly new needs nothing; a file
// changed since by another program (another tag editor saving in place), or
// one no longer the journalled file, is left as it is and named in the
// replay's problems. Then the journal goes.
//
// An entry whose write failed and whose old bytes could not be put back is
// refused: it stays for the next opening, which puts the old bytes back even
// where every new byte landed (the write was reported failed). The next hold
// starts a new journal file, and the journal's close leaves the refused
// entry's file behind, unlocked. An entry never released nor refused stays
// the same way. Until an opening mends it, the file is not written again,
// in place or through a copy (a copy would carry the torn tag on where the
// entry, finding another file there, would leave it as it is).
//
// Threads: one journal is used by one writer at a time (the player's media
// writes are serialised); replay runs before the opening answers calls.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::player {

// One journalled write: the bytes of `path` at `offset` before it, and the
// bytes written there.
struct MediaJournalEntry {
    std::string path;
    std::uint64_t device = 0, inode = 0, fileSize = 0, offset = 0;
    std::string oldBytes;
    std::string newBytes;  // as many as oldBytes
    // The write failed and its old bytes could not be put back: they go back
    // even where the new bytes are whole.
    bool refused = false;
    // Entries of earlier players hold only a hash of the new bytes
    // (newBytes empty): they tell a file wholly old or wholly new, never
    // whether one between was torn by the write or changed by someone else.
    bool hashOnly = false;
    std::uint64_t newHash = 0;  // hashOnly entries only
};

// The entry's bytes as the journal file holds them, and back. Parsing takes
// any bytes (a journal file cut short, cleared or foreign) and is false for
// anything but a whole entry; it reads the entries of earlier players too.
std::string renderMediaJournalEntry(const MediaJournalEntry& entry);
bool parseMediaJournalEntry(const std::string& bytes, MediaJournalEntry* entry);

// Writes all of `data` at `offset` of the open file `fd`; false on an error.
bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset);
std::uint64_t mediaJournalHash(const char* data, std::size_t size);

class MediaWriteJournal {
public:
    explicit MediaWriteJournal(std::string folder) : folder_(std::move(folder)) {}
    // Removes the journal file, but for entries never cleared: those stay
    // for the next opening.
    ~MediaWriteJournal();
    MediaWriteJournal(const MediaWriteJournal&) = delete;
    MediaWriteJournal& operator=(const MediaWriteJournal&) = delete;

    // Stores the bytes `oldBytes` at `offset` of the open file `fd` (named
    // `path`), about to be overwritten by `newBytes` (as many), synced to
    // disk. False when it cannot, or when this journal keeps an entry of
    // the file's: the file must not be written in place. An entry before it
    // that was never released stays as it is.
    bool hold(const std::string& path, int fd, std::uint64_t offset, const std::string& oldBytes,
              const std::string& newBytes);
    // The new bytes are synced in the file, or the old ones are back: the
    // entry is over. Without it the entry stays until an opening replays it.
    void release();
    // The write failed and the old bytes could not be put back: the entry
    // stays, marked refused, for the next opening to put them back.
    void refuse();
    // Whether the file `path` names has an entry this journal keeps, or one
    // an earlier opening left that could not be replayed (`leftUnmended`):
    // its tag may be torn, and any write of it (in place or through a copy,
    // which would carry the torn tag on) waits for an opening to mend it.
    bool keepsEntryOf(const std::string& path) const;
    void leftUnmended(std::vector<MediaJournalEntry> entries);

private:
    bool open();
    // Keeps the current journal file, with its entry, for the next opening.
    void keepCurrent();

    std::string folder_;
    std::string name_;
    int fd_ = -1;
    bool holding_ = false;  // `held_` is stored and neither released nor refused
    MediaJournalEntry held_;
    // Journal files of entries never released, kept locked while this
    // opening lives, with the file each names.
    struct Kept {
        int fd;
        std::uint64_t device, inode;
    };
    std::vector<Kept> kept_;
    std::vector<MediaJournalEntry> unmended_;  // path, device and inode only
};

// Replays the journals in `folder` that no live opening holds, and removes
// them. A journal whose file cannot be reached now (its folder gone, as a
// drive not mounted, or the file unreadable) stays for the next opening and
// its entry goes to `unmended` (when given); only a file gone from a folder
// that is there ends its entry. `problems` (when given) hears of every
// entry kept, and of every file left as it is because it changed since its
// write.
void replayMediaWriteJournals(const std::string& folder, std::string* problems = nullptr,
                              std::vector<MediaJournalEntry>* unmended = nullptr);

extern const char* const kMediaJournalPrefix;

}  // namespace kv::player
