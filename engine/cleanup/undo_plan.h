#pragma once
// What an undo may take back from a track, and what a write that a stopped
// program never finished left in it. Both compare the track's values as the
// player gives them now with the values the clean-ups wrote (its state-1
// row, and while a write into it is unfinished, the earlier clean-up's
// state-3 row: the track may hold either).
//
// A field is taken back only where it still holds a value a clean-up
// wrote: a field the user changed since (in the player, or in the file with
// another tag editor, which the player reads again) keeps the user's value.
// A field no clean-up wrote (empty in every applied row) is left alone,
// and so is AlbumArtist on a player that does not have it. A field that
// shows its undo value already is written with it as well: that changes no
// value the player shows, and puts the value into the file should the file
// hold the applied one while the player's record does not show it yet (a
// player stopped before it stored its record of a write).
//
// Values are compared as the player keeps them: numbers (Year, TrackNumber,
// TrackCount) by their integer, so "" and "0" are the same; texts exactly,
// a text the player does not give being "".
#include <juce_core/juce_core.h>

#include <vector>

namespace undoplan {

using Record = juce::StringPairArray;

// Whether two values of the field `key` are the same to the player.
bool sameFieldValue(const juce::String& key, const juce::String& a, const juce::String& b);

struct UndoFields {
    // The undo keys an undo does not write (the undo flag still takes the
    // comment mark off).
    juce::StringArray leftAlone;
    // Of those, the fields that hold a value the user set since the apply
    // (neither the applied value nor the undo value).
    juce::StringArray kept;
};
// undoValues: the track's undo record (state 0); applied: the rows of the
// values clean-ups wrote into it (none, or only empty ones: nothing is taken
// back); current: what the player gives now; withAlbumArtist: the player
// reads and writes AlbumArtist.
UndoFields planUndo(const Record& undoValues, const std::vector<Record>& applied,
                    const Record& current, bool withAlbumArtist);

// What a write of `applied` into a track that held `before` left in it.
enum class WriteLeft {
    whole,    // every field the write changes holds its new value
    nothing,  // none does: the write never reached the file
    part,     // some do
};
WriteLeft whatTheWriteLeft(const Record& before, const Record& applied, const Record& current,
                           bool withAlbumArtist);

}  // namespace undoplan
