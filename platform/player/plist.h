#pragma once
// A small XML property list: the format of the player's library file.
// Reading goes through Expat; writing produces the player's own layout
// (tab-indented, a <key> before each dictionary value).
//
// Not thread-safe; a Plist belongs to its owner.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::player {

struct Plist {
    enum class Type { Dict, Array, String, Integer, Real, Date, Data, True, False };

    Type type = Type::String;
    std::string text;                                 // String, Integer, Real, Date, Data
    std::vector<std::pair<std::string, Plist>> dict;  // Dict, in file order
    std::vector<Plist> array;                         // Array

    static Plist makeDict() { return Plist{Type::Dict, {}, {}, {}}; }
    static Plist makeArray() { return Plist{Type::Array, {}, {}, {}}; }
    static Plist makeString(std::string s) { return Plist{Type::String, std::move(s), {}, {}}; }
    static Plist makeInteger(std::int64_t v) { return Plist{Type::Integer, std::to_string(v), {}, {}}; }
    static Plist makeBool(bool v) { return Plist{v ? Type::True : Type::False, {}, {}, {}}; }
    static Plist makeDate(std::string iso) { return Plist{Type::Date, std::move(iso), {}, {}}; }

    // Dictionary access; find gives null when the key is absent.
    const Plist* find(const std::string& key) const;
    Plist* find(const std::string& key);
    // Replaces the value of an existing key or appends it.
    void set(const std::string& key, Plist value);
    void erase(const std::string& key);

    bool isTrue() const { return type == Type::True; }
    // Integer value of an Integer entry (or of a decimal String); 0 otherwise.
    std::int64_t asInteger() const;
};

// Parses a whole property-list document; false with a reason on malformed XML
// or when the document has no top-level value.
bool parsePlist(const std::string& xml, Plist* root, std::string* error);
// The document text of `root`.
std::string writePlist(const Plist& root);

}  // namespace kv::player
