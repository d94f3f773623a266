#include "app/json/json_array.h"

#include "app/json/json_access.h"

namespace {

// Every array call of json-c aborts on a value that is not an array; the
// wrapper only ever holds arrays, and this keeps it so after a failed
// allocation too.
json_object* asArray(json_object* value) {
    return value != nullptr && json_object_is_type(value, json_type_array) ? value : nullptr;
}

void append(json_object* array, json_object* value) {
    if (array == nullptr || value == nullptr || json_object_array_add(array, value) != 0)
        json_object_put(value);
}

}  // namespace

JSONArray::JSONArray() : JSONValue(Kind::array, JSONAccess::handle(json_object_new_array())) {}

JSONArray::JSONArray(const juce::StringArray& texts) : JSONArray() {
    for (const auto& text : texts)
        addString(text);
}

void JSONArray::addString(const juce::String& text) {
    append(asArray(JSONAccess::raw(*this)), JSONAccess::newString(text));
}

void JSONArray::addObject(const JSONValue& value) {
    json_object* self = asArray(JSONAccess::raw(*this));
    json_object* v = JSONAccess::raw(value);
    if (v == nullptr || v == self)
        return;
    append(self, json_object_get(v));
}

int JSONArray::size() const {
    json_object* self = asArray(JSONAccess::raw(*this));
    return self != nullptr ? static_cast<int>(json_object_array_length(self)) : 0;
}

bool JSONArray::getObject(int index, JSONValue& into) const {
    if (index < 0 || index >= size())
        return false;
    json_object* self = asArray(JSONAccess::raw(*this));
    return JSONAccess::share(json_object_array_get_idx(self, static_cast<size_t>(index)), into);
}
