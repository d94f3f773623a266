/*
 * Builds the album key that groups tracks for the album-art repair, and holds one album's request,
 * whose key is made from its album texts on first use and whose file list keeps each path once.
 */
#include "library/itunes_xml/album_art_request.h"

juce::String makeAlbumKey(const juce::String& albumTitle, const juce::String& albumArtist,
                          const juce::String& trackArtist) {
    // An empty title becomes "unknown_", and with no artist either the key is "unknown_unknown".
    juce::String key = albumTitle.isEmpty() ? juce::String("unknown_") : albumTitle + "_";
    if (trackArtist.isNotEmpty())
        key += trackArtist;
    else if (albumArtist.isNotEmpty())
        key += albumArtist;
    else
        key += "unknown";
    // Example: title "A Day" with track artist "O'Neil" gives "A Day_O'Neil", then "A_Day_O_Neil".
    return key.replaceCharacters(" \"'\\/", "_____");
}

juce::String makeTrackAlbumKey(const juce::StringPairArray& track) {
    return makeAlbumKey(track["AlbumTitle"], track["AlbumArtist"], track["TrackArtist"]);
}

AlbumArtRequest::AlbumArtRequest(const juce::String& key_, const juce::String& albumTitle_,
                                 const juce::String& albumArtist_, const juce::String& trackArtist_,
                                 const juce::String& coverArt_, int artworkCount_)
    : key(key_),
      albumTitle(albumTitle_),
      albumArtist(albumArtist_),
      trackArtist(trackArtist_),
      coverArt(coverArt_),
      artworkCount(artworkCount_) {}

const juce::String& AlbumArtRequest::getKey() {
    if (key.isEmpty()) key = makeAlbumKey(albumTitle, albumArtist, trackArtist);
    return key;
}

void AlbumArtRequest::addFilename(const juce::String& path) {
    // The false makes the check case-sensitive, so paths that differ only in letter case are both
    // kept.
    if (!filenames.contains(path, false)) filenames.add(path);
}
