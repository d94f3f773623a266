/*
 * Builds a JSON text value through JSONAccess::newString and reads it back unquoted, giving empty
 * text after a failed allocation.
 */
#include "app/json/json_string.h"

#include "app/json/json_access.h"

JSONString::JSONString(const juce::String& text)
    : JSONValue(Kind::string, JSONAccess::handle(JSONAccess::newString(text))) {}

juce::String JSONString::getText() const {
    json_object* self = JSONAccess::raw(*this);
    return self != nullptr ? JSONAccess::textOf(self) : juce::String();
}
