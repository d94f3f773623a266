#include "app/json/json_parser.h"

#include <climits>
#include <cstring>

#include "app/json/json_access.h"
#include "utl/text/utf8.h"

const char* const JSONParser::RESULT = "result";

namespace {

bool onlySpaceFrom(const char* text, size_t from, size_t length) {
    for (size_t i = from; i < length; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// Only text reaches the wrappers: a json-c that turns an escaped lone
// surrogate into its bytes (older ones do) would otherwise hand over bytes
// that are not UTF-8. "\u0000" is text here; getUTF8 keeps it. json-c's own
// depth limit bounds the recursion.
bool holdsOnlyText(json_object* value) {
    switch (json_object_get_type(value)) {
        case json_type_string: {
            const size_t length = static_cast<size_t>(json_object_get_string_len(value));
            return utl::firstInvalidUtf8(json_object_get_string(value), length, true) == length;
        }
        case json_type_array:
            for (size_t i = 0, n = json_object_array_length(value); i < n; ++i)
                if (!holdsOnlyText(json_object_array_get_idx(value, i))) return false;
            return true;
        case json_type_object: {
            json_object_object_foreach(value, key, member) {
                if (!utl::isStrictUtf8(key, std::strlen(key)) || !holdsOnlyText(member))
                    return false;
            }
            return true;
        }
        default:
            return true;
    }
}

// The parsed value (null for the text "null"), or false on a syntax error.
bool parseText(const char* text, size_t length, json_object*& value) {
    value = nullptr;
    if (length >= static_cast<size_t>(INT_MAX))
        return false;
    json_tokener* tok = json_tokener_new();
    if (tok == nullptr)
        return false;
    // The terminating NUL is passed too, so that a top-level number or
    // literal ("1", "null") ends instead of waiting for more input.
    json_object* parsed = json_tokener_parse_ex(tok, text, static_cast<int>(length) + 1);
    const bool ok = json_tokener_get_error(tok) == json_tokener_success &&
                    onlySpaceFrom(text, json_tokener_get_parse_end(tok), length) &&
                    holdsOnlyText(parsed);
    json_tokener_free(tok);
    if (!ok) {
        json_object_put(parsed);
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

int JSONParser::parse(const juce::String& text, JSONObject& out) {
    json_object* target = JSONAccess::raw(out);
    json_object* value = nullptr;
    const char* utf8 = text.toRawUTF8();
    const bool ok = parseText(utf8, std::strlen(utf8), value);
    if (target != nullptr) {
        json_object_object_del(target, RESULT);
        json_object_object_add(target, RESULT, value);  // takes the reference; null stores null
    } else {
        json_object_put(value);
    }
    return ok ? 0 : 1;
}
