#pragma once
// Folding the change logs of openings that are gone (change_log.h) into the
// library, so that after any kill the library agrees with the media files:
//   - a values record gives the track the values it holds, unless its file
//     changed since that write (another program or opening wrote it): then
//     the file's tags are read again;
//   - an intent without its values (the process ended during the write;
//     thanks to the journal or the rename the file is wholly old or wholly
//     new) has the file's tags read again, its leftover "<file>.kvwrite"
//     copy removed, and the cover images it staged join the track when the
//     file changed (the write landed), else go.
// Records apply in the order they were made, and only over values older
// than they are (StoredTrack::changedNs). A log names paths: only the
// copy beside a track's own file and images staged in its own artwork
// folder are ever removed or moved.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/player/change_log.h"
#include "platform/player/library_file.h"

namespace kv::player {

// Folds `records` into `library`; the ids of the tracks it changed.
// `problems` hears of records it could not place.
std::unordered_set<std::int32_t> foldChangeRecords(const std::vector<ChangeRecord>& records,
                                                   LibraryModel* library, std::string* problems);

}  // namespace kv::player
