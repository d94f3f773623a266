#pragma once
// A small XML property list: the format of the player's library file.
// Reading goes through Expat; writing produces the player's own layout
// (tab-indented, a <key> before each dictionary value).
//
// Not thread-safe; a Plist belongs to its owner.
#include <cstdint>
#include <functional>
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
    static Plist makeInteger(std::int64_t v) {
        return Plist{Type::Integer, std::to_string(v), {}, {}};
    }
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
// The same, for a large document: each item of a container that is the
// value of one of the `streamed` keys of the top-level dictionary goes to
// `sink` (with that key, and the item's own key in a dictionary or the empty
// text in an array) as soon as it is read, and is not kept in `root`.
using PlistEntrySink =
    std::function<void(const std::string& container, std::string key, Plist value)>;
bool parsePlist(const std::string& xml, Plist* root, std::string* error,
                const std::vector<std::string>& streamed, const PlistEntrySink& sink);
// The entries of the dictionary `dict` as a document holds them, and back
// (for a dictionary kept apart from its document).
std::string renderPlistEntries(const Plist& dict);
bool parsePlistEntries(const std::string& text, Plist* dict, std::string* error);
// The document text of `root`.
std::string writePlist(const Plist& root);
// `text` as a document gives it back once written: what cannot stand in an
// XML 1.0 file (malformed UTF-8, U+FFFE, U+FFFF, control characters other
// than tab, line feed and carriage return) reads as U+FFFD.
std::string asWrittenInPlist(const std::string& text);
// Pieces of a document as writePlist writes them, for a writer that streams
// a large one: an entry (key, then value) of a dictionary at `depth`, and
// entries of the two common scalar kinds without making a Plist.
void appendPlistEntry(std::string& out, const std::string& key, const Plist& value, int depth);
void appendPlistString(std::string& out, const std::string& key, const std::string& text,
                       int depth);
void appendPlistInteger(std::string& out, const std::string& key, std::int64_t value, int depth);

}  // namespace kv::player
