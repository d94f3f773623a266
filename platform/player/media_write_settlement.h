#pragma once
// Settling the media file writes an opening of the player began and never
// ended (its process ended during them), found in the store as intents
// (library_store.h), so that after any kill the library agrees with the
// media files and nothing the write made is left beside them:
//   - each intent is settled on its own, whatever wrote the track since;
//     one whose file another live opening holds (media_file_lock.h) is that
//     opening's, and is left to it;
//   - a write in place that was cut short has its file mended first, from
//     its journal entry (media_journal_entry.h), wherever the file is now;
//     one whose file cannot be reached now (its drive away) stays noted, and
//     its entry goes to `unmended` for the opening's journal;
//   - the copy the write made beside its file ("<file>.kvwrite") goes; one
//     whose drive is away stays noted until the drive is back;
//   - a cover image it staged joins the track when the file holds the image
//     (the write landed), and goes otherwise;
//   - the track takes its file's tags as they are now (thanks to the
//     journal or the copy's rename the file is wholly old or wholly new).
// An intent names paths: only the copy beside its own file, and images
// staged in its track's own artwork folder, are ever removed or moved.
//
// And at every opening, as a player refreshes its library: every track's
// file that changed since the store last saw it (a store put back from a
// copy, or built again from an older library file) is read again.
#include <string>
#include <vector>

#include "platform/player/media_journal_entry.h"

namespace kv::player {

class LibraryStore;

// Both add a line to `log` for what they did and what failed. `locator`
// answers where the library last saw a file of a device and inode.
void settleMediaWrites(LibraryStore& store, const MediaFileLocator& locator,
                       std::vector<MediaJournalEntry>* unmended, std::string* log);
// The notes of writes of `file` (by its path, or the device and inode of a
// write in place), settled before a live opening reads or writes the file:
// the caller holds the file's lock exclusively, so their writers are gone
// (an opening that died after this one opened). Whether there were any.
bool settleMediaWritesOf(LibraryStore& store, const std::string& file,
                         const MediaFileLocator& locator, std::string* log);
// Every file track's file compared with the store, one stat each, and the
// files that changed since the store last saw them read again (a file a
// live opening writes is left to it); after a damaged store (`afterDamage`)
// every file is looked at and copies left beside them go. How many were
// read again.
int catchUpWithMediaFiles(LibraryStore& store, const MediaFileLocator& locator, bool afterDamage,
                          std::string* log);

}  // namespace kv::player
