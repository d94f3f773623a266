#pragma once
// The writes into the user's tracks that a stopped program never finished
// (their "writing" marks), looked at again at the next start with the
// tracks' values as the player gives them now:
//   - the database notes the track as not reached (a track of a group whose
//     undo values were stored with it, its file not yet begun, unless a
//     power cut took the note back: the note is a commit without a sync):
//     it is taken back as if never begun when its values show nothing of
//     the write, or when a track its group writes before it does (the
//     group's files are written in order, and a refused one is taken back
//     on the disk: values that agree with the write are then the user's);
//     a track never cleaned stays never cleaned and its undo record keeps
//     following imports, a track cleaned before keeps its earlier clean-up's
//     applied values; not offered. Otherwise (it shows the write, or the
//     player cannot say) the mark stays and it is offered at every start
//     until it is undone;
//   - the file holds the whole write: the mark goes, and the track is
//     offered to undo this once, as an applied one;
//   - the write was begun on a track cleaned before and it shows none of
//     it: taken back to its earlier clean-up's applied values, so that an
//     undo takes back every value the clean-ups wrote; offered this once;
//   - the file holds part of it, the write began on a track never cleaned
//     (its file may hold the write while the player's record does not
//     yet), or the player cannot say: the mark stays, and the track is
//     offered to undo at every start until it is undone (the undo takes back
//     the values of both clean-ups, undo_plan.h).
// So the settlement rests only on what was on the disk before a file was
// touched (the group's undo values and order, a refusal) and on what the
// files and the player hold now; where they disagree, the track keeps its
// undo record.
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
