#pragma once
// The order of file paths in the analyzer's sorted sets: text order (case
// counts), compared as the UTF-8 bytes a juce::String holds, which is the
// order of juce::String's operator< without decoding each character.
#include <juce_core/juce_core.h>

#include <cstring>

struct PathOrder {
    bool operator()(const juce::String& a, const juce::String& b) const {
        return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};
