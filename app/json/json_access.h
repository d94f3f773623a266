#pragma once
// Private to app/json: the bridge between the wrappers and json-c. Only the
// .cpp files of this folder include it.
#include <json-c/json.h>

#include <string>

#include "app/json/json_value.h"
#include "utl/juce/juce_text.h"

struct JSONAccess {
    using Kind = JSONValue::Kind;

    static json_object* raw(const JSONValue& v) { return reinterpret_cast<json_object*>(v.value_); }
    static JSONValue::Handle* handle(json_object* o) {
        return reinterpret_cast<JSONValue::Handle*>(o);
    }

    // The json-c type that a wrapper of this kind holds.
    static json_type typeOf(Kind kind) {
        switch (kind) {
            case Kind::object: return json_type_object;
            case Kind::array: return json_type_array;
            case Kind::string: return json_type_string;
        }
        return json_type_null;
    }

    // Makes `target` share `value` (taking a reference) when the value is of
    // the target's kind; otherwise leaves the target alone and fails.
    static bool share(json_object* value, JSONValue& target) {
        if (value == nullptr || !json_object_is_type(value, typeOf(target.kind_)))
            return false;
        json_object_get(value);
        json_object_put(raw(target));
        target.value_ = handle(value);
        return true;
    }

    // The text of a string value as UTF-8 bytes (embedded NULs kept).
    static std::string bytes(json_object* value) {
        const char* s = json_object_get_string(value);
        const int n = json_object_get_string_len(value);
        return s != nullptr && n > 0 ? std::string(s, static_cast<size_t>(n)) : std::string();
    }

    static json_object* newString(const juce::String& text) {
        return json_object_new_string_len(text.toRawUTF8(),
                                          static_cast<int>(text.getNumBytesAsUTF8()));
    }

    // Empty when the value is not text (the parser refuses such values).
    static juce::String textOf(json_object* value) {
        juce::String text;
        utl::juceStringFromUtf8(bytes(value), &text);
        return text;
    }

    // JSON text of any value, as every wrapper writes it.
    static juce::String jsonText(json_object* value) {
        const char* s = json_object_to_json_string_ext(
            value, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE);
        return juce::String::fromUTF8(s != nullptr ? s : "null");
    }
};
