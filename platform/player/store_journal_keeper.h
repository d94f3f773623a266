#pragma once
// StoreJournalKeeper: keeps an opening's media write journal (the note of
// each media file write, and the bytes a write in place overwrites) in the
// player's library store, in the one synced transaction that notes the
// write, before the media file or a copy of it is touched. The note ends in
// the transaction that stores the values written (the core's, not the
// keeper's), or stays, refused, where a torn tag could not be put back.
//
// Threads: used by the one write under way of its opening; each step takes
// `storeLock`, the opening's lock of its store.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/player/store/library_store.h"
#include "platform/player/media_write_journal.h"

namespace kv::player {

class StoreJournalKeeper : public MediaJournalKeeper {
public:
    StoreJournalKeeper(LibraryStore& store, std::mutex& storeLock)
        : store_(store), lock_(storeLock) {}

    // The write about to begin: its track, the file's identity before it,
    // and the cover images it stages. Not noted until the writer says so.
    void beginWrite(std::int32_t trackId, const FileIdentity& before,
                    std::vector<std::pair<std::string, std::string>> stagedImages);
    // The note of the write under way; 0 when it was not noted.
    std::int64_t noteId() const { return intent_.writeId; }

    HRESULT noteWrite(const std::string& path, const MediaJournalEntry* entry) override;
    void keepRefused(MediaJournalEntry* entry) override;
    bool stillKept(const MediaJournalEntry& entry) override;
    void forget(const MediaJournalEntry& entry) override;

private:
    LibraryStore& store_;
    std::mutex& lock_;
    MediaWriteIntent intent_;
};

}  // namespace kv::player
