#pragma once
// JSONParser: turns page text into JSON values.
#include "app/json/json_object.h"

class JSONParser {
public:
    // The member of the out object under which parse stores what it parsed.
    static const char* const RESULT;

    // Parses UTF-8 JSON text (white space around it allowed, nothing else
    // after it). On success sets out[RESULT] to the parsed value (which may
    // be any JSON value, "null" included) and returns 0; on failure sets
    // out[RESULT] to null and returns 1. Logs nothing: callers say what
    // failed. Take the value with out.getObject(RESULT, ...), which checks
    // its kind.
    static int parse(const juce::String& text, JSONObject& out);
};
