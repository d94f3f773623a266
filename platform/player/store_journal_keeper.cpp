/*
 * Carries one media write's intent from beginWrite, through noteWrite into the library store, to
 * its end. beginWrite only fills intent_. noteWrite adds the file, its copy path and the rendered
 * journal, then stores the note under the store lock shared with the opening. keepRefused,
 * stillKept and forget then find that note by its id. Store failures are printed to stderr, and
 * only noteWrite passes one back to its caller.
 */
#include "platform/player/store_journal_keeper.h"

#include <cstdio>

#include "platform/player/kill_points.h"
#include "platform/player/media_file_writer.h"

namespace kv::player {

namespace {
void tell(const std::string& what, const StoreError& error) {
    std::fprintf(stderr, "stand-in player: %s: %s\n", what.c_str(), error.text.c_str());
}
}  // namespace

void StoreJournalKeeper::beginWrite(std::int32_t trackId, const FileIdentity& before,
                                    std::vector<std::pair<std::string, std::string>> stagedImages) {
    // Resets every field, so the id, file and journal of an earlier write never carry over into
    // this one.
    intent_ = MediaWriteIntent{};
    intent_.trackId = trackId;
    intent_.before = before;
    intent_.stagedImages = std::move(stagedImages);
}

HRESULT StoreJournalKeeper::noteWrite(const std::string& path, const MediaJournalEntry* entry) {
    intent_.file = path;
    intent_.copyPath = mediaWriteCopyOf(path);
    // With no entry the journal is empty, and stillKept then reports the note as not kept.
    intent_.journal = entry ? renderMediaJournalEntry(*entry) : std::string();
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!store_.beginMediaWrite(&intent_)) {
            // noteId() then reads 0, meaning the write was not noted.
            intent_.writeId = 0;
            tell("cannot note the write of " + path, store_.lastError());
            return store_.failureResult();
        }
    }
    // Runs after the note's transaction and outside the lock, before the media file is touched.
    killPointAfter("LibraryStore::intent");
    return kS_OK;
}

void StoreJournalKeeper::keepRefused(MediaJournalEntry* entry) {
    // The entry keeps the note's id so that stillKept and forget can find the note later.
    entry->noteId = intent_.writeId;
    std::lock_guard<std::mutex> lock(lock_);
    // Unmarked, the note still holds the entry: the next opening mends a
    // torn file all the same, and leaves one wholly new as it is.
    if (!store_.refuseMediaWrite(intent_.writeId, renderMediaJournalEntry(*entry)))
        tell("cannot mark the failed write of " + entry->path, store_.lastError());
}

bool StoreJournalKeeper::stillKept(const MediaJournalEntry& entry) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::optional<MediaWriteIntent> note = store_.mediaWrite(entry.noteId);
    // True only while the note exists and still holds journal bytes.
    return note && !note->journal.empty();
}

void StoreJournalKeeper::forget(const MediaJournalEntry& entry) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!store_.abandonMediaWrite(entry.noteId))
        tell("cannot end the mended write of " + entry.path, store_.lastError());
}

}  // namespace kv::player
