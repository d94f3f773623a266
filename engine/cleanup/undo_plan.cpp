/*
 * Compares a track's values as the player gives them now, field by field over TrackWriteGuard's
 * undo keys, with its undo row and the rows clean-ups applied: planUndo picks the fields an undo
 * writes back, and whatTheWriteLeft judges how much of one write the track shows. Both skip
 * AlbumArtist on a player without it and compare numbers by their integer.
 */
#include "engine/cleanup/undo_plan.h"

#include "library/db/track_write_guard.h"

namespace undoplan {

namespace {

bool isNumberKey(const juce::String& key) {
    return key.equalsIgnoreCase("Year") || key.equalsIgnoreCase("TrackNumber") ||
           key.equalsIgnoreCase("TrackCount");
}

bool playerHasField(const juce::String& key, bool withAlbumArtist) {
    return withAlbumArtist || !key.equalsIgnoreCase("AlbumArtist");
}

// The fields an apply wrote into a track: its undo keys with a value in the
// state-1 row, which the player has.
template <typename Visit>
void forEachAppliedField(const Record& applied, bool withAlbumArtist, Visit visit) {
    for (const juce::String& key : TrackWriteGuard::undoKeys())
        if (playerHasField(key, withAlbumArtist) && applied[key].isNotEmpty()) visit(key);
}

}  // namespace

// Example: Year "" and "0" both give 0 and match, while Title "abc" and "ABC" differ.
bool sameFieldValue(const juce::String& key, const juce::String& a, const juce::String& b) {
    if (isNumberKey(key)) return a.getIntValue() == b.getIntValue();
    return a == b;
}

UndoFields planUndo(const Record& undoValues, const std::vector<Record>& applied,
                    const Record& current, bool withAlbumArtist) {
    UndoFields fields;
    juce::StringArray written;
    for (const juce::String& key : TrackWriteGuard::undoKeys()) {
        if (!playerHasField(key, withAlbumArtist)) continue;
        bool wrote = false;
        // Starting from the undo value means a field that already shows it counts as ours and is
        // written back, which changes nothing the player shows.
        bool holdsOurs = sameFieldValue(key, current[key], undoValues[key]);
        for (const Record& values : applied) {
            if (values[key].isEmpty()) continue;
            wrote = true;
            holdsOurs = holdsOurs || sameFieldValue(key, current[key], values[key]);
        }
        if (!wrote) continue;
        if (holdsOurs)
            written.add(key);
        else
            fields.kept.add(key);
    }
    // So leftAlone also holds the kept fields, the fields no applied row wrote, and AlbumArtist
    // when the player lacks it.
    for (const juce::String& key : TrackWriteGuard::undoKeys())
        if (!written.contains(key)) fields.leftAlone.add(key);
    return fields;
}

WriteLeft whatTheWriteLeft(const Record& before, const Record& applied, const Record& current,
                           bool withAlbumArtist) {
    int changed = 0, holding = 0;
    forEachAppliedField(applied, withAlbumArtist, [&](const juce::String& key) {
        if (sameFieldValue(key, before[key], applied[key])) return;  // no change to see
        ++changed;
        if (sameFieldValue(key, current[key], applied[key])) ++holding;
    });
    // With no changed field, 0 == 0 gives whole; with two changed fields and one still holding,
    // the result is part.
    if (holding == changed) return WriteLeft::whole;
    return holding == 0 ? WriteLeft::nothing : WriteLeft::part;
}

}  // namespace undoplan
