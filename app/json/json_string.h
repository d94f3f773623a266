#pragma once
// JSONString: owner of one JSON text value (see json_value.h). Where a page
// message is sent from a wrapper, a JSONString may stand in place of an
// object; its JSON text is the quoted, escaped text.
#include "app/json/json_value.h"

class JSONString : public JSONValue {
public:
    explicit JSONString(const juce::String& text = {});

    // The text itself, unquoted.
    juce::String getText() const;
};
