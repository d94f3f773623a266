#pragma once
// The writes into the user's tracks that a stopped program never finished
// (their "writing" marks), looked at again at the next start with the
// tracks' values as the player gives them now:
//   - the file holds the whole write: the mark goes, and the track is
//     offered to undo this once, as an applied one;
//   - the write never began (a track of the group whose undo values were
//     stored with it, still listed as not reached) and the track holds what
//     it held before: it is taken back as if never begun, so a track never
//     cleaned stays never cleaned and its undo record keeps following
//     imports; not offered;
//   - the file holds part of it, the write began on it, or the player
//     cannot say: the mark stays, and the track is offered to undo at every
//     start until it is undone.
// Both signs are needed to take a write back: the database's note survives
// a killed program but not every power cut, and the player's record of a
// track may lag behind its file.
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
