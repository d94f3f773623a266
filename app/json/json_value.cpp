/*
 * Drops the wrapper's one json-c reference on destruction and writes the held value as JSON text.
 */
#include "app/json/json_value.h"

#include "app/json/json_access.h"

JSONValue::~JSONValue() { json_object_put(JSONAccess::raw(*this)); }

juce::String JSONValue::toString() const { return JSONAccess::jsonText(JSONAccess::raw(*this)); }
