#pragma once
// One matched album as the track database stores and returns it.
//
// This is the seam between the database and the identification engine:
// the engine's album result converts itself into this record to be stored
// and is rebuilt from it on restore. The database knows nothing of the
// engine's types.
#include <juce_core/juce_core.h>

#include <vector>

struct MatchedAlbumRecord {
    // Album values keyed like the album table's columns ("AlbumTitle",
    // "AlbumArtist", "TrackCount", "DiskNumber", "DisksInSet"), plus
    // "matchId" (required to store) and "confidence". Read back it also
    // carries "id", the album id.
    juce::StringPairArray album;
    // Track records in the album's track order. A track whose "Filename" is
    // empty is not among the user's files; the database gives it a
    // generated track row and returns it without "Filename".
    std::vector<juce::StringPairArray> tracks;
};

// The confidence stored for an identification level: "100" for an exact
// match (2), "50" for a fuzzy one (1), empty for none (0), which is not
// stored at all.
juce::String confidenceForLevel(int level);
// The level a stored confidence stands for: 2 for exactly "100", else 1.
int levelForConfidence(const juce::String& confidence);
