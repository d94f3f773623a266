#pragma once
// The player's version text and the features that depend on it.
#include <juce_core/juce_core.h>

// Parses a version text of at least four parts ("7.7.1.11"): the numbers
// before the first, second and third '.'. The first '.' must not open the
// text. Each part is read as the C library reads an integer (leading blanks,
// a sign, the leading digits; none gives 0). False, with the outputs left
// alone, when a '.' is missing, so "7.7.1" and "8.0" are refused.
bool parsePlayerVersion(const juce::String& text, int& major, int& minor, int& patch);

// AlbumArtist exists from major version 7.
inline bool playerHasAlbumArtist(int major) { return major >= 7; }
// Persistent ids exist from version 7.7.1.
inline bool playerHasPersistentIds(int major, int minor, int patch) {
    return major > 7 || (major == 7 && (minor > 7 || (minor == 7 && patch > 0)));
}
