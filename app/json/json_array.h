#pragma once
// JSONArray: owner of one JSON array (see json_value.h for ownership,
// sharing and threads).
#include "app/json/json_value.h"

class JSONArray : public JSONValue {
public:
    // A new, empty array.
    JSONArray();
    // An array of the texts, in list order.
    explicit JSONArray(const juce::StringArray& texts);

    void addString(const juce::String& text);
    // Appends the value of another wrapper, shared. Adding an array to
    // itself is refused.
    void addObject(const JSONValue& value);

    // The number of elements.
    int size() const;
    // Like JSONObject::getObject, for the element at `index`; an index out
    // of range fails.
    bool getObject(int index, JSONValue& into) const;
};
