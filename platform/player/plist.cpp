/*
 * Reads and writes property lists in their XML form. Parsing feeds the text to Expat, whose
 * element callbacks drive a TreeBuilder: it keeps the containers still open on a stack and places
 * each finished value into its parent, or as the single root. Items of chosen top-level containers
 * can go to a sink instead of the tree. Writing walks a Plist recursively, one tab per level,
 * passing every key and text through asWrittenInPlist and escaping so that the output stays
 * readable XML 1.0. The entry helpers write and read just a dictionary's entries, without the
 * surrounding document.
 */
#include "platform/player/plist.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/player/com_text.h"

namespace kv::player {

// Linear search; with duplicate keys the first one wins.
const Plist* Plist::find(const std::string& key) const {
    for (const auto& entry : dict)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

Plist* Plist::find(const std::string& key) {
    for (auto& entry : dict)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// Replacing in place keeps the entry's position; a new key goes at the end, so insertion order is
// what writePlist emits.
void Plist::set(const std::string& key, Plist value) {
    if (Plist* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    dict.emplace_back(key, std::move(value));
}

void Plist::erase(const std::string& key) {
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        if (it->first == key) {
            dict.erase(it);
            return;
        }
    }
}

// strtoll stops at the first non-digit, so "12abc" gives 12 and non-numeric text gives 0; a string
// holding digits is read as a number too.
std::int64_t Plist::asInteger() const {
    if (type != Type::Integer && type != Type::String) return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

namespace {

// Builds the tree while Expat reports elements. Containers under
// construction sit on a stack; a dictionary remembers the key that waits
// for its value.
class TreeBuilder {
public:
    // pendingKey is the key read for a dictionary whose value has not yet closed; it stays empty
    // in an array frame.
    struct Frame {
        Plist value;
        std::string pendingKey;
    };

    TreeBuilder(const std::vector<std::string>* streamed, const PlistEntrySink* sink)
        : streamed_(streamed), sink_(sink) {}

    // Every element start clears the text, so a scalar's text_ holds only the characters since its
    // own tag opened, not the whitespace between earlier elements.
    void start(const std::string& name) {
        text_.clear();
        if (failed_) return;
        if (name == "plist") return;
        if (name == "dict" || name == "array") {
            stack_.push_back(Frame{name == "dict" ? Plist::makeDict() : Plist::makeArray(), {}});
        }
    }

    void end(const std::string& name) {
        if (failed_ || name == "plist") return;
        // A key is only remembered; it is used when the next value ends and place() attaches it.
        if (name == "key") {
            if (stack_.empty() || stack_.back().value.type != Plist::Type::Dict)
                return fail("key outside a dict");
            stack_.back().pendingKey = text_;
            return;
        }
        Plist value;
        if (name == "dict" || name == "array") {
            if (stack_.empty()) return fail("unbalanced container");
            // The container being closed becomes a value of its parent, like any scalar.
            value = std::move(stack_.back().value);
            stack_.pop_back();
        } else if (name == "string") {
            value = Plist::makeString(text_);
        } else if (name == "integer") {
            value = Plist{Plist::Type::Integer, text_, {}, {}};
        } else if (name == "real") {
            value = Plist{Plist::Type::Real, text_, {}, {}};
        } else if (name == "date") {
            value = Plist::makeDate(text_);
        } else if (name == "data") {
            value = Plist{Plist::Type::Data, text_, {}, {}};
        } else if (name == "true" || name == "false") {
            value = Plist::makeBool(name == "true");
        } else {
            return fail("unknown element " + name);
        }
        text_.clear();
        place(std::move(value));
    }

    void characters(const char* s, int length) { text_.append(s, static_cast<size_t>(length)); }

    // A document that fails several ways reports only the first failure, because fail() keeps the
    // first message.
    bool finish(Plist* root, std::string* error) {
        if (!failed_ && !stack_.empty()) fail("unclosed container");
        if (!failed_ && !haveRoot_) fail("no value in the document");
        if (failed_) {
            if (error) *error = error_;
            return false;
        }
        *root = std::move(root_);
        return true;
    }

private:
    // Only the first value placed on an empty stack becomes the root; a second one is an error.
    void place(Plist value) {
        if (stack_.empty()) {
            if (haveRoot_) return fail("more than one top-level value");
            root_ = std::move(value);
            haveRoot_ = true;
            return;
        }
        Frame& parent = stack_.back();
        // An item of a streamed top-level container goes to the sink.
        if (stack_.size() == 2 && sink_ && *sink_ &&
            std::find(streamed_->begin(), streamed_->end(), stack_.front().pendingKey) !=
                streamed_->end()) {
            (*sink_)(stack_.front().pendingKey, std::move(parent.pendingKey), std::move(value));
            parent.pendingKey.clear();
            return;
        }
        if (parent.value.type == Plist::Type::Array) {
            parent.value.array.push_back(std::move(value));
        } else {
            parent.value.dict.emplace_back(std::move(parent.pendingKey), std::move(value));
            parent.pendingKey.clear();
        }
    }

    // Once failed, start() and end() ignore the rest of the document, while Expat still runs to
    // its end.
    void fail(const std::string& why) {
        if (!failed_) error_ = why;
        failed_ = true;
    }

    const std::vector<std::string>* streamed_;
    const PlistEntrySink* sink_;
    std::vector<Frame> stack_;
    Plist root_;
    bool haveRoot_ = false;
    std::string text_;
    bool failed_ = false;
    std::string error_;
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    static_cast<TreeBuilder*>(user)->start(name);
}
void XMLCALL onEnd(void* user, const XML_Char* name) {
    static_cast<TreeBuilder*>(user)->end(name);
}
void XMLCALL onText(void* user, const XML_Char* s, int length) {
    static_cast<TreeBuilder*>(user)->characters(s, length);
}

// Lets a unique_ptr free the Expat parser on every return path of parsePlist.
struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Malformed UTF-8 and the non-characters U+FFFE and U+FFFF cannot stand in
// an XML 1.0 file and would make the whole file unreadable: they become
// U+FFFD.
std::string xmlCharacters(const std::string& text) {
    // Pure ASCII needs no check and is returned untouched; only text with a byte of 0x80 or more
    // makes the UTF-16 round trip.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return text;
    std::u16string wide = utf8ToUtf16(text);
    std::replace_if(
        wide.begin(), wide.end(), [](char16_t c) { return c == 0xFFFE || c == 0xFFFF; }, u'\uFFFD');
    return utf16ToUtf8(wide);
}

}  // namespace

// Control characters are tested byte by byte after xmlCharacters, which is sound because every
// byte of a multibyte UTF-8 sequence is 0x80 or more. For example "a\x01b" becomes "a", the three
// bytes of U+FFFD, then "b".
std::string asWrittenInPlist(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : xmlCharacters(text)) {
        // Other control characters cannot stand in an XML 1.0 file; U+FFFD
        // keeps the file readable.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    for (char c : asWrittenInPlist(text)) {
        switch (c) {
            case '&':
                // Numeric references serve for the markup characters; quotes need none in element
                // text.
                out += "&#38;";
                break;
            case '<':
                out += "&#60;";
                break;
            case '>':
                out += "&#62;";
                break;
            // A reader turns a raw "\r\n" into "\n"; a reference keeps it.
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
}

void writeValue(std::string& out, const Plist& value, int depth);

// One entry of a dictionary at `depth`: its key, then its value (a scalar on
// the key's line).
void writeEntry(std::string& out, const std::string& key, const Plist& value, int depth) {
    // Entries sit one tab deeper than their dictionary's tags, hence the extra tab after the depth
    // tabs.
    out.append(static_cast<size_t>(depth), '\t');
    out += "\t<key>";
    appendEscaped(out, key);
    out += "</key>";
    if (value.type == Plist::Type::Dict || value.type == Plist::Type::Array) {
        out += "\n";
        writeValue(out, value, depth + 1);
    } else {
        // Depth -1 makes writeValue add no indent, so the scalar follows the key on one line.
        writeValue(out, value, -1);
    }
}

void writeValue(std::string& out, const Plist& value, int depth) {
    const std::string indent(depth > 0 ? static_cast<size_t>(depth) : 0, '\t');
    switch (value.type) {
        case Plist::Type::Dict:
            out += indent + "<dict>\n";
            for (const auto& [key, item] : value.dict) writeEntry(out, key, item, depth);
            out += indent + "</dict>\n";
            return;
        case Plist::Type::Array:
            out += indent + "<array>\n";
            // Array items have no key line, so they are indented by themselves one level deeper.
            for (const Plist& item : value.array) writeValue(out, item, depth + 1);
            out += indent + "</array>\n";
            return;
        default:
            break;
    }
    // Scalars: inline after their key (depth -1) or on their own line.
    if (depth >= 0) out += indent;
    // Indexed by the numeric value of the type, so its order must follow Plist::Type, with the two
    // containers first; True and False never index it.
    static const char* const kNames[] = {"", "", "string", "integer", "real", "date", "data"};
    if (value.type == Plist::Type::True) {
        out += "<true/>";
    } else if (value.type == Plist::Type::False) {
        out += "<false/>";
    } else {
        const char* name = kNames[static_cast<int>(value.type)];
        out += std::string("<") + name + ">";
        appendEscaped(out, value.text);
        out += std::string("</") + name + ">";
    }
    out += "\n";
}

}  // namespace

bool parsePlist(const std::string& xml, Plist* root, std::string* error) {
    // An empty sink makes *sink_ false in place(), so nothing is streamed.
    return parsePlist(xml, root, error, {}, {});
}

bool parsePlist(const std::string& xml, Plist* root, std::string* error,
                const std::vector<std::string>& streamed, const PlistEntrySink& sink) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        if (error) *error = "out of memory";
        return false;
    }
    TreeBuilder builder(&streamed, &sink);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    // Feed in pieces so that the length always fits Expat's int.
    constexpr size_t kChunk = 1 << 20;
    size_t offset = 0;
    do {
        // Each piece is at most 1 MiB; the final one is flagged so that Expat checks the document
        // is complete.
        const size_t length = std::min(kChunk, xml.size() - offset);
        const bool last = offset + length == xml.size();
        if (XML_Parse(parser.get(), xml.data() + offset, static_cast<int>(length), last) ==
            XML_STATUS_ERROR) {
            if (error) {
                *error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                         " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
            }
            return false;
        }
        offset += length;
    } while (offset < xml.size());
    return builder.finish(root, error);
}

// Writes one entry in the layout writePlist uses, so pieces written with the three append
// functions can be joined into a dictionary's body.
void appendPlistEntry(std::string& out, const std::string& key, const Plist& value, int depth) {
    writeEntry(out, key, value, depth);
}

void appendPlistString(std::string& out, const std::string& key, const std::string& text,
                       int depth) {
    out.append(static_cast<size_t>(depth), '\t');
    out += "\t<key>";
    appendEscaped(out, key);
    out += "</key><string>";
    appendEscaped(out, text);
    out += "</string>\n";
}

// Digits need no escaping, so the number goes in as is.
void appendPlistInteger(std::string& out, const std::string& key, std::int64_t value, int depth) {
    out.append(static_cast<size_t>(depth), '\t');
    out += "\t<key>";
    appendEscaped(out, key);
    out += "</key><integer>";
    out += std::to_string(value);
    out += "</integer>\n";
}

// At depth 0 each entry gets one tab, as if inside a top-level dictionary; parsePlistEntries reads
// this text back.
std::string renderPlistEntries(const Plist& dict) {
    std::string out;
    for (const auto& [key, value] : dict.dict) writeEntry(out, key, value, 0);
    return out;
}

// The entries are wrapped in a document with one dictionary. Empty text gives an empty dictionary,
// and on failure *dict keeps that empty dictionary.
bool parsePlistEntries(const std::string& text, Plist* dict, std::string* error) {
    *dict = Plist::makeDict();
    if (text.empty()) return true;
    Plist root;
    if (!parsePlist("<plist version=\"1.0\"><dict>" + text + "</dict></plist>", &root, error))
        return false;
    if (root.type != Plist::Type::Dict) {
        if (error) *error = "not a dictionary's entries";
        return false;
    }
    *dict = std::move(root);
    return true;
}

std::string writePlist(const Plist& root) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n";
    // The root starts at depth 0 with no indent, and its entries are indented one tab.
    writeValue(out, root, 0);
    out += "</plist>\n";
    return out;
}

}  // namespace kv::player
