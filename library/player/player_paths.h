#pragma once
// The one rule by which the program compares the file paths the player
// reports: exact text. The file systems the program runs on tell letter case
// apart, so two paths that differ only in case are two files.
#include <juce_core/juce_core.h>

inline bool samePlayerPath(const juce::String& a, const juce::String& b) { return a == b; }
