#pragma once
// The change logs an earlier version of the player kept beside its library
// file ("Library Change Log-XXXXXX"): each opening appended to one what it
// answered as written, and the next opening folded the logs of openings that
// ended without saving into the library file. A folder that such a version
// left is taken into the store from its library file; its logs are taken in
// first, so that no value that version answered as written is lost:
//   - a values record gives its track the values it holds, unless the
//     library file holds later ones ("Stand-In Change Time");
//   - a write that never ended (an intent alone) has its copy beside the
//     track's file ("<file>.kvwrite") and the cover images it staged in the
//     track's own artwork folder removed; the caller reads the files again.
// Records are read up to the first that is cut short or damaged; a log a
// live opening of that version holds is left to it.
//
// Each log is taken in once: the logs taken are listed in the library's
// top-level keys (which the store keeps and every export writes), so that a
// log left behind (an opening ended between putting the new store in place
// and removing the logs) is passed over by any later build, whose library
// file no longer holds the change times its old values lose to, and
// removed by the next opening.
#include <string>
#include <vector>

#include "platform/player/library_file.h"

namespace kv::player {

// The key of the time of each track's last change in that version's
// library file.
constexpr const char* kLegacyChangeTimeKey = "Stand-In Change Time";

// Folds the logs of `model`'s folder into it; the logs taken, to remove once
// the store holds them. `log` hears what was taken and what was passed over.
std::vector<std::string> foldLegacyChangeLogs(LibraryModel* model, std::string* log);
void removeLegacyChangeLogs(const std::vector<std::string>& logs);
// Removes the logs of the folder that `rootKeys` (the store's top-level
// keys) list as taken in; how many.
int removeTakenLegacyChangeLogs(const std::string& folder, Plist rootKeys);

}  // namespace kv::player
