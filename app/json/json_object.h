#pragma once
// JSONObject: owner of one JSON object (see json_value.h for ownership,
// sharing and threads).
//
// Members keep the order in which they were put; putting a member whose
// name exists already drops the old value and appends the new one at the
// end. Reading page data never needs a type check first: a missing member,
// a JSON null and a member of the wrong type all read as missing.
#include <string>

#include "app/json/json_value.h"

class JSONObject : public JSONValue {
public:
    // A new, empty object.
    JSONObject();

    void putString(const juce::String& key, const juce::String& text);
    void putInt(const juce::String& key, int32_t value);
    void putBool(const juce::String& key, bool value);
    // Sets the member to the value of another wrapper (object, array or
    // text), shared. Putting an object into itself is refused.
    void putObject(const juce::String& key, const JSONValue& value);

    // A text member's text; any other member's JSON text; empty text when
    // the member is missing or null.
    juce::String getString(const juce::String& key) const;
    // The UTF-8 bytes of a text member, embedded NULs included; false (and
    // `out` untouched) when the member is missing or not a text.
    bool getUTF8(const juce::String& key, std::string& out) const;
    // When the member exists and is of the target's kind, the target drops
    // its own value and shares the member's; otherwise the target is
    // unchanged and the result is false.
    bool getObject(const juce::String& key, JSONValue& into) const;
    // The member exists (a JSON null counts as existing).
    bool has(const juce::String& key) const;
    // Appends every member name, in member order.
    void getKeys(juce::StringArray& out) const;
};
