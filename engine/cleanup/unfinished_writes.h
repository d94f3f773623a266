#pragma once
// The writes into the user's tracks that a stopped program never finished
// (their "writing" marks), looked at again at the next start with the
// tracks' values as the player gives them now:
//   - the file holds the whole write: the mark goes, and the track is
//     offered to undo this once, as an applied one;
//   - the write never reached the file (a track of the group whose undo
//     values were stored with it, not yet written): it is taken back as if
//     never begun, so a track never cleaned stays never cleaned and its undo
//     record keeps following imports; not offered;
//   - the file holds part of it, or the player cannot say: the mark stays,
//     and the track is offered to undo at every start until it is undone.
//
// Called on the restore worker's thread; it makes its own player connection
// and releases it there.
#include <juce_core/juce_core.h>

#include <functional>

class CleanupHost;
class SQLiteDB;

// The files of `files` to offer to undo.
juce::StringArray settleUnfinishedWrites(CleanupHost& host, SQLiteDB& db,
                                         const juce::StringArray& files,
                                         const std::function<bool()>& shouldStop);
