#pragma once
// The one rule by which the program compares the file paths the player
// reports: letter case does not count, as on the player's file system.
// samePlayerPath(a, b) holds exactly when playerPathKey(a) == playerPathKey(b),
// so lookups and sets of paths agree.
#include <juce_core/juce_core.h>

inline juce::String playerPathKey(const juce::String& path) { return path.toUpperCase(); }
inline bool samePlayerPath(const juce::String& a, const juce::String& b) { return a.equalsIgnoreCase(b); }
