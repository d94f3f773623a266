/*
 * Implements JSONObject on top of json-c. Every write goes through put, which takes over one
 * reference and either stores it or releases it. Every read goes through member, which yields null
 * for a missing member, a JSON null, or a receiver that is not an object. The put* builders hand
 * put a freshly created value, while putObject first takes an extra reference on a value it
 * shares. Reads never transfer a reference; getObject leaves it to JSONAccess::share whether the
 * target adopts the member.
 */
#include "app/json/json_object.h"

#include <cstring>

#include "app/json/json_access.h"

namespace {

// Replaces the member so that it moves to the end: json-c would otherwise
// overwrite it in place. Takes over the caller's reference to `value`.
void put(json_object* object, const juce::String& key, json_object* value) {
    // A wrapper without a value still receives the new value's reference, so that reference is
    // released here instead of leaking.
    if (object == nullptr || value == nullptr) {
        json_object_put(value);
        return;
    }
    const char* k = key.toRawUTF8();
    // Deleting drops only the object's reference to the old value; any wrapper still sharing that
    // value keeps it alive.
    json_object_object_del(object, k);
    json_object_object_add(object, k, value);
}

// The member's value, or null when the member is missing or null.
json_object* member(json_object* object, const juce::String& key) {
    json_object* value = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object))
        return nullptr;
    // The key may be absent, or its member may be stored as a JSON null, which json-c holds as a
    // null pointer. In both cases value stays null, so the two read alike.
    json_object_object_get_ex(object, key.toRawUTF8(), &value);
    return value;
}

}  // namespace

JSONObject::JSONObject() : JSONValue(Kind::object, JSONAccess::handle(json_object_new_object())) {}

void JSONObject::putString(const juce::String& key, const juce::String& text) {
    put(JSONAccess::raw(*this), key, JSONAccess::newString(text));
}

void JSONObject::putInt(const juce::String& key, int32_t value) {
    put(JSONAccess::raw(*this), key, json_object_new_int(value));
}

void JSONObject::putBool(const juce::String& key, bool value) {
    put(JSONAccess::raw(*this), key, json_object_new_boolean(value ? 1 : 0));
}

void JSONObject::putObject(const juce::String& key, const JSONValue& value) {
    json_object* self = JSONAccess::raw(*this);
    json_object* v = JSONAccess::raw(value);
    // Refusing v == self keeps an object from referencing itself, a cycle that reference counting
    // would never free.
    if (v == nullptr || v == self)
        return;
    // json_object_get adds the reference that put hands to the object, so the caller's wrapper
    // keeps its own.
    put(self, key, json_object_get(v));
}

juce::String JSONObject::getString(const juce::String& key) const {
    json_object* v = member(JSONAccess::raw(*this), key);
    if (v == nullptr)
        return {};
    if (json_object_is_type(v, json_type_string))
        return JSONAccess::textOf(v);
    // A number, bool, object or array comes back as its JSON text; for example, an int member
    // holding 5 reads as "5".
    return JSONAccess::jsonText(v);
}

bool JSONObject::getUTF8(const juce::String& key, std::string& out) const {
    json_object* v = member(JSONAccess::raw(*this), key);
    if (v == nullptr || !json_object_is_type(v, json_type_string))
        return false;
    out = JSONAccess::bytes(v);
    return true;
}

bool JSONObject::getObject(const juce::String& key, JSONValue& into) const {
    return JSONAccess::share(member(JSONAccess::raw(*this), key), into);
}

bool JSONObject::has(const juce::String& key) const {
    json_object* self = JSONAccess::raw(*this);
    // Passing null as the output asks json-c only whether the name is present, so a member stored
    // as JSON null still counts as existing.
    return self != nullptr && json_object_object_get_ex(self, key.toRawUTF8(), nullptr) != 0;
}

void JSONObject::getKeys(juce::StringArray& out) const {
    json_object* self = JSONAccess::raw(*this);
    if (self == nullptr)
        return;
    json_object_object_foreach(self, k, v) {
        (void)v;
        juce::String key;
        // A name that juceStringFromUtf8 rejects is skipped, so the list can be shorter than the
        // number of members.
        if (utl::juceStringFromUtf8(k, std::strlen(k), &key)) out.add(key);
    }
}
