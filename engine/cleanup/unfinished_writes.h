#pragma once
// The writes into the user's tracks that a stopped program never finished
// (their "writing" marks), looked at again at the next start with the
// tracks' values as the player gives them now:
//   - the database notes the track as not reached (a track of a group whose
//     undo values were stored with it, its file not yet begun; the note
//     that its file was begun is a commit without a sync, which a killed
//     program keeps and only a restart of the machine, a power cut, can
//     take back): when the system's boot identity is the one stored with
//     the group, the note stands and the track is taken back as if never
//     begun, whatever its values (values that agree with the write are the
//     user's); after a restart, or when the record does not say (a group
//     an older program stored), only when its values show nothing of the
//     write, whatever the other tracks of its group show. Taken back, a
//     track never cleaned stays never cleaned and its undo record keeps
//     following imports, a track cleaned before keeps its earlier
//     clean-up's applied values; not offered. Otherwise (it shows the
//     write, or the player cannot say) the mark stays and it is offered at
//     every start until it is undone: should the user have typed the
//     write's values, an undo brings back the values from before the write,
//     a smaller harm than a written track that no undo can take back;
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
// So the settlement rests only on what no power cut takes back (what was
// synced before a file was touched: the group's undo values and boot, a
// refusal; the notes of a run of the machine that has not ended) and on what
// the files and the player hold now; where they disagree, the track keeps
// its undo record. The log says which case applied and why.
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
