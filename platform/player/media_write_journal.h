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
// the same way. A write of a file with such an entry, or with one an
// earlier opening could not replay, mends it first (found by its device and
// inode, whatever its path now): a copy would carry the torn tag on where
// the entry, finding another file there, would leave it as it is.
//
// A file no longer at its entry's path (its folder renamed, the file moved)
// is looked for by its device and inode: where the caller's locator says
// (the player's library knows where its files are now), and near the old
// path (below the nearest of its folders that is still there, a few levels
// deep). Found, it is mended there. Not found, its entry is given up and
// said, but where its drive is not mounted: the file may come back, and the
// entry waits for an opening that finds it.
//
// Threads: one journal is used by one writer at a time (the player's media
// writes are serialised); replay runs before the opening answers calls.
#include <cstdint>
#include <functional>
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
    // The journal file that holds the entry, as the replay found it; not
    // part of the entry's bytes.
    std::string journalFile;
};

// Where the file of `device` and `inode` may be now: paths to look at (each
// is checked); none when the caller knows of none.
using MediaFileLocator =
    std::function<std::vector<std::string>(std::uint64_t device, std::uint64_t inode)>;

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
    // stays, marked refused, for the file's next write or the next opening
    // to put them back.
    void refuse();
    // Before a write of the file `path`: an entry this journal keeps of it,
    // or one an earlier opening left unmended (`leftUnmended`), found by the
    // file's device and inode, puts the old bytes back where the player tore
    // them, and goes. 0 when the file may be written; otherwise the errno of
    // why it cannot be mended now (the entry stays). `problems` hears why,
    // and of a file left as it is because another program changed it since.
    int mendBeforeWrite(const std::string& path, std::string* problems);
    // Entries the replay could not mend, with their journal files
    // (unlocked: another opening may mend them meanwhile).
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
    // opening lives, with their entries.
    struct Kept {
        int fd;
        std::string name;
        MediaJournalEntry entry;
    };
    std::vector<Kept> kept_;
    std::vector<MediaJournalEntry> unmended_;
};

// Replays the journals in `folder` that no live opening holds, and removes
// them. A file not at its entry's path is looked for by its device and inode
// (`locator` first, when given, then near the path). A journal whose file
// cannot be reached now (its drive not mounted, or the file unreadable)
// stays for the next opening and its entry goes to `unmended` (when given).
// `problems` (when given) hears of every entry kept or given up, and of
// every file left as it is because it changed since its write.
void replayMediaWriteJournals(const std::string& folder, std::string* problems = nullptr,
                              std::vector<MediaJournalEntry>* unmended = nullptr,
                              const MediaFileLocator& locator = nullptr);

extern const char* const kMediaJournalPrefix;

}  // namespace kv::player
