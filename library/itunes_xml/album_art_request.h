#pragma once
// AlbumArtRequest: one album of the album-art repair, and the album key
// under which it is listed.
//
// The importer fills one per album of the library (with the file names of
// its tracks that have no cover art); the album-art controller makes one per
// album the page asks about. Plain value type; no thread concerns.
#include <juce_core/juce_core.h>

// The album title (or "unknown") and "_" and the track artist, else the
// album artist, else "unknown"; blanks, quotes, apostrophes and both slashes
// become "_".
juce::String makeAlbumKey(const juce::String& albumTitle, const juce::String& albumArtist,
                          const juce::String& trackArtist);
// makeAlbumKey over an imported record's "AlbumTitle", "AlbumArtist" and
// "TrackArtist".
juce::String makeTrackAlbumKey(const juce::StringPairArray& track);

struct AlbumArtRequest {
    AlbumArtRequest() = default;
    AlbumArtRequest(const juce::String& key, const juce::String& albumTitle,
                    const juce::String& albumArtist, const juce::String& trackArtist,
                    const juce::String& coverArt, int artworkCount);

    // The album key, computed once from the three album texts when empty.
    const juce::String& getKey();
    // Appends path unless the list already holds exactly that text.
    void addFilename(const juce::String& path);

    juce::String key;
    juce::String albumTitle;
    juce::String albumArtist;
    juce::String trackArtist;
    juce::String coverArt;  // chosen on the page; empty in the importer's list
    int artworkCount = 0;
    juce::StringArray filenames;  // tracks of the album without artwork, each once
};
