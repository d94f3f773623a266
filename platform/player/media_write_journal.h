#pragma once
// The rollback journal of the player's in-place tag writes.
//
// A tag written over the old one in the media file itself (no copy of the
// file) could be cut short by a crash or a power cut, and leave the file
// with part of the new tag over part of the old one. Before the first byte
// is overwritten, the bytes that will change are kept with the bytes about
// to be written and the file's identity (media_journal_entry.h), durably,
// by the journal's keeper: the player keeps them in its store, with the
// write's note, in the one synced step that notes the write (a write
// through a copy is noted there too, without bytes). Once the values are in
// the store, the note goes, and its entry with it. An opening that finds
// the note of a write whose opening is gone mends the file
// (mendMediaJournalEntry) before it reads the file again.
//
// An entry whose write failed and whose old bytes could not be put back is
// refused: its keeper keeps it so, and the next write of the file by this
// opening, or the next opening, puts the old bytes back even where every
// new byte landed (the write was reported failed). A write of a file with
// such an entry, or with one an earlier opening could not mend (its drive
// was away), mends it first, found by its device and inode whatever its
// path now: a copy would carry the torn tag on where the entry, finding
// another file there, would leave it as it is.
//
// Earlier players kept each opening's entry in a journal file of its own in
// the library folder, "Media Write Journal-XXXXXX", held locked while the
// opening lived: an opening replays the ones it finds no live opening holds
// (replayMediaWriteJournals), and removes them.
//
// Threads: one journal is used by one writer at a time (the player's media
// writes are serialised); replay runs before the opening answers calls.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/player/hresult.h"
#include "platform/player/media_journal_entry.h"

namespace kv::player {

// Where a journal keeps what a write needs after a crash.
class MediaJournalKeeper {
public:
    virtual ~MediaJournalKeeper() = default;
    // Notes the write of `path` about to begin, with its entry when it is
    // written in place (null: through a copy), synced before the file or a
    // copy of it is touched. S_OK, or why it cannot (the write is refused).
    virtual HRESULT noteWrite(const std::string& path, const MediaJournalEntry* entry) = 0;
    // The write's old bytes could not be put back: its entry stays, refused
    // (and knows where it is kept: its noteId).
    virtual void keepRefused(MediaJournalEntry* entry) = 0;
    // Whether a kept entry is still kept (another opening may have mended
    // its file and ended it meanwhile).
    virtual bool stillKept(const MediaJournalEntry& entry) = 0;
    // A kept entry is mended (or needs nothing): it goes.
    virtual void forget(const MediaJournalEntry& entry) = 0;
};

class MediaWriteJournal {
public:
    explicit MediaWriteJournal(MediaJournalKeeper& keeper) : keeper_(keeper) {}
    MediaWriteJournal(const MediaWriteJournal&) = delete;
    MediaWriteJournal& operator=(const MediaWriteJournal&) = delete;

    // Keeps the bytes `oldBytes` at `offset` of the open file `fd` (named
    // `path`), about to be overwritten by `newBytes` (as many). False when
    // the keeper cannot (failure() says why: the write is refused), or when
    // the sizes differ.
    bool hold(const std::string& path, int fd, std::uint64_t offset, const std::string& oldBytes,
              const std::string& newBytes);
    // The write of `path` goes through a copy: noted all the same. S_OK, or
    // why it cannot (the write is refused).
    HRESULT holdCopy(const std::string& path);
    // The keeper's answer to the last hold that failed.
    HRESULT failure() const { return failure_; }
    // The new bytes are synced in the file, or the old ones are back: the
    // entry is over (the note ends with the values).
    void release() { holding_ = false; }
    // The write failed and the old bytes could not be put back: the entry
    // stays, refused, for the file's next write or the next opening.
    void refuse();
    // Whether the last write's entry was refused (its note must stay).
    bool refusedLast() const { return refusedLast_; }
    // Before a write of the file `path`: an entry this journal keeps of it,
    // or one an earlier opening left unmended (`leftUnmended`), found by the
    // file's device and inode, puts the old bytes back where the player tore
    // them, and goes. 0 when the file may be written; otherwise the errno of
    // why it cannot be mended now (the entry stays). `problems` hears why,
    // and of a file left as it is because another program changed it since.
    int mendBeforeWrite(const std::string& path, std::string* problems);
    // Entries an opening could not mend (kept by the keeper, or in journal
    // files an earlier player left, unlocked: another opening may mend them
    // meanwhile).
    void leftUnmended(std::vector<MediaJournalEntry> entries);

private:
    MediaJournalKeeper& keeper_;
    HRESULT failure_ = kS_OK;
    bool holding_ = false;  // `held_` is kept and neither released nor refused
    bool refusedLast_ = false;
    MediaJournalEntry held_;
    // Entries of this opening's writes whose old bytes could not go back.
    std::vector<MediaJournalEntry> kept_;
    std::vector<MediaJournalEntry> unmended_;
};

// Replays the journal files of earlier players in `folder` that no live
// opening holds, and removes them. A file not at its entry's path is looked
// for by its device and inode (`locator` first, when given, then near the
// path). A journal whose file cannot be reached now (its drive not mounted,
// or the file unreadable) stays for the next opening and its entry goes to
// `unmended` (when given). `problems` (when given) hears of every entry kept
// or given up, and of every file left as it is because it changed since its
// write.
void replayMediaWriteJournals(const std::string& folder, std::string* problems = nullptr,
                              std::vector<MediaJournalEntry>* unmended = nullptr,
                              const MediaFileLocator& locator = nullptr);

extern const char* const kMediaJournalPrefix;  // "Media Write Journal-"

}  // namespace kv::player
