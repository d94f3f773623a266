#pragma once
// I_TrackParsedListener: receives the track records of a library parse.
//
// A record is a StringPairArray whose keys are compared without regard to
// case: the player's own key names ("Track ID", "Name", "Location", ...)
// with their texts decoded from UTF-8. Called on the parsing thread, once
// per track dictionary, in file order.
#include <juce_core/juce_core.h>

class I_TrackParsedListener {
public:
    virtual ~I_TrackParsedListener() = default;
    // false asks the parser to stop after this record.
    virtual bool trackParsed(const juce::StringPairArray& track) = 0;
};
