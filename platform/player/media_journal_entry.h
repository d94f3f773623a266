#pragma once
// One in-place tag write of the player, as it is journalled: the bytes of
// the media file it overwrites and the bytes it writes, and the file's
// identity; and how a write cut short is mended.
//
// Mending puts the old bytes back only where the player tore them: a file
// whose journalled bytes are a mix of the old bytes and the new ones (every
// 512-byte block of the file wholly old or wholly new, but for at most two
// blocks cut part way, one by the write and one by its put-back, where each
// byte is old or new). A file wholly old or wholly new needs nothing; a file
// changed since by another program (another tag editor saving in place), or
// one no longer the journalled file, is left as it is and named in the
// problems. A refused entry (the write failed and its old bytes could not be
// put back) puts them back even where the new bytes are whole.
//
// A file no longer at its entry's path (its folder renamed, the file moved)
// is looked for by its device and inode: where the caller's locator says
// (the player's library knows where its files are now), and near the old
// path (below the nearest of its folders that is still there, a few levels
// deep). Found, it is mended there. Not found, its entry is given up and
// said, but where its drive is not mounted: the file may come back, and the
// entry waits for an opening that finds it.
//
// Stateless; safe on any thread for different files.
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
    // Where the entry is kept, not part of its bytes: the store's note of the
    // write (its id), or a journal file an earlier player left.
    std::int64_t noteId = 0;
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
// Reads `size` bytes at `offset` of `fd` into `out`; false on an error or
// the end of the file before them.
bool readAll(int fd, std::string* out, std::size_t size, std::uint64_t offset);
// The unsigned number of `bytes` bytes at `at` of `in`, least significant
// first.
std::uint64_t littleEndian(const std::string& in, std::size_t at, int bytes);
std::uint64_t mediaJournalHash(const char* data, std::size_t size);

// Whether a mounted file system is the device `device`: false when none is
// (a drive taken away), or when the mount table cannot be read.
bool deviceMounted(std::uint64_t device);

enum class Mend {
    kDone,   // mended, or nothing to mend, or given up (said): the entry may go
    kLater,  // the file cannot be reached now (its drive away): the entry stays
};
// Mends the entry's file, wherever it is now (see above).
Mend mendMediaJournalEntry(const MediaJournalEntry& entry, const MediaFileLocator& locator,
                           std::string* problems);
// Mends the entry's file at `path` (found by the caller); 0, or the errno of
// why it cannot now.
int mendMediaJournalEntryAt(const MediaJournalEntry& entry, const std::string& path,
                            std::string* problems);

}  // namespace kv::player
