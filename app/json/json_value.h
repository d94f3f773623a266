#pragma once
// JSONValue: the common base of the three owners of JSON values
// (JSONObject, JSONArray, JSONString) that every page message is built from.
//
// Each wrapper owns one reference to one json-c value of its own kind,
// taken in its constructor and dropped in its destructor. Putting a
// wrapper's value into an object or an array adds a reference: the value is
// then shared, not copied, and the wrapper may go first without harm to the
// container. A wrapper only ever holds a value of its own kind, so array
// and object operations never reach json-c with the wrong type (json-c
// aborts on that).
//
// Threads: no lock. A wrapper and every value it shares belong to one
// thread at a time; builders run on their caller's thread and hand the
// finished text to the page bridge.
//
// Failures: when json-c cannot allocate, the wrapper holds no value; every
// operation on it then does nothing, reads as missing and writes "null".
#include <juce_core/juce_core.h>

class JSONValue {
public:
    virtual ~JSONValue();

    JSONValue(const JSONValue&) = delete;
    JSONValue& operator=(const JSONValue&) = delete;

    // The JSON text as json-c writes it, spaced ("{ "a": 1 }", "[ 1, 2 ]",
    // "{ }"), with "/" left unescaped.
    juce::String toString() const;

    // The object, array or text holds a value (false only after a failed
    // allocation).
    bool hasValue() const { return value_ != nullptr; }

protected:
    enum class Kind { object, array, string };

    // The json-c value, opaque outside the .cpp files of this folder.
    struct Handle;

    JSONValue(Kind kind, Handle* adoptedValue) : kind_(kind), value_(adoptedValue) {}

private:
    friend struct JSONAccess;

    const Kind kind_;
    Handle* value_;
};
