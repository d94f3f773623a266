/*
 * Maps identification levels to stored confidence texts and back; any text but "100", even empty,
 * reads as level 1.
 */
#include "library/db/matched_album_record.h"

juce::String confidenceForLevel(int level) {
    switch (level) {
        case 2:
            return "100";
        case 1:
            return "50";
        default:
            return {};
    }
}

int levelForConfidence(const juce::String& confidence) {
    return confidence == "100" ? 2 : 1;
}
