/*
 * Drives Expat over the library file and turns its property-list shape into track records for a
 * listener. Each start tag is pushed as a Frame or skipped, depending on the innermost frame's
 * Level. A key or value element switches gathering_ on, so that character pieces collect in
 * elementText_, and the matching end tag stores the key, checks and stores the value, or pops the
 * container. Skipped content is passed over by counting its nesting in skipDepth_, not by pushing
 * frames. done_ is the shared stop flag: every handler returns at once after it is set, and
 * parse() leaves its read loop after the current chunk.
 */
#include "library/itunes_xml/itunes_parser.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "library/itunes_xml/number_text.h"
#include "library/itunes_xml/xml_copy.h"
#include "utl/log/syslog.h"

namespace {

const char* const kStartFn = "KivoroItunesParser::_startElement";
const char* const kEndFn = "KivoroItunesParser::_endElement";
// Marks a playlist item without a usable track id: deliverMasterPlaylist passes over such items,
// but they still hold their place in the numbering.
constexpr std::int64_t kNoTrackId = INT64_MIN;
// Caps both key caches whatever a file holds; keys beyond the cap are still handled, only not
// cached.
constexpr size_t kMaxKeyTexts = 256;

// The handlers get the Expat parser itself, so that a refusal can stop it.
KivoroItunesParser& parserOf(void* expat) {
    // parse() stored this object with XML_SetUserData, and XML_UseParserAsHandlerArg makes the
    // first handler argument the Expat parser, which is why the object is fetched from it.
    return *static_cast<KivoroItunesParser*>(XML_GetUserData(static_cast<XML_Parser>(expat)));
}
void XMLCALL onStart(void* expat, const XML_Char* name, const XML_Char**) {
    parserOf(expat)._startElement(name);
}
void XMLCALL onEnd(void* expat, const XML_Char* name) {
    parserOf(expat)._endElement(name);
}
void XMLCALL onCharacters(void* expat, const XML_Char* data, int length) {
    parserOf(expat).characterData(data, length);
}
void XMLCALL onSkippedEntity(void* expat, const XML_Char* name, int) {
    parserOf(expat).skippedEntity(name);
}
void XMLCALL onEntityDeclaration(void* expat, const XML_Char* name, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
    // The flag is set before the stop, so the abort error that XML_Parse then returns is not
    // logged as a syntax error; XML_FALSE aborts the parse rather than suspending it.
    parserOf(expat).refuseEntityDeclaration(name);
    XML_StopParser(static_cast<XML_Parser>(expat), XML_FALSE);
}

juce::String fromUtf8(std::string_view bytes) {
    // Expat hands over UTF-8 bytes, which are decoded here into a juce::String.
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// Sizes are compared before bytes: most keys differ in length.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words)
        if (text == word) return true;
    return false;
}

bool isValueElement(const std::string& element) {
    // The property-list scalar kinds; a dict or array met while gathering is already rejected in
    // _startElement.
    return isOneOf(element, {"string", "integer", "real", "date", "data", "true", "false"});
}

// The keys the program reads, with the element kind the player writes for each.
bool isIntegerKey(const std::string& key) {
    return isOneOf(key, {"Track ID", "Track Number", "Year", "Artwork Count"});
}
// A key that is in neither list may hold any of the scalar kinds.
bool isStringKey(const std::string& key) {
    return isOneOf(
        key, {"Name", "Artist", "Album Artist", "Album", "Genre", "Location", "Persistent ID"});
}

std::string_view trimmed(std::string_view text) {
    // Only space, tab, CR and LF count as blank, and text that is all blank gives an empty view.
    // Example: " 42\n" gives "42".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

unsigned char asciiLower(unsigned char c) {
    // Only A to Z are folded, so the result never depends on a locale.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether a record key equals key without regard to case; ASCII keys (all
// the player writes) are compared here, others as the record compares them.
bool sameKeyIgnoringCase(const juce::String& recordKey, const std::string& key) {
    // Both texts are walked byte by byte while they are ASCII, and the first byte at or above 0x80
    // hands the whole comparison to JUCE. Example: "Name" against "Names" fails at the record's
    // terminating zero.
    const char* a = recordKey.toRawUTF8();
    for (size_t i = 0; i < key.size(); ++i, ++a) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(key[i]);
        if (x >= 0x80 || y >= 0x80) return recordKey.equalsIgnoreCase(fromUtf8(key));
        if (x == 0 || asciiLower(x) != asciiLower(y)) return false;
    }
    return *a == '\0';
}

bool isDecimalInteger(std::string_view text) {
    // One optional sign, then at least one digit and nothing else: "+7" and "-0" pass, while "",
    // "-" and "1.5" fail.
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Why a track's value cannot stand for its key, or empty when it can.
std::string valueFault(const std::string& key, const std::string& element,
                       const std::string& text) {
    // The checks run in this order: a non-scalar element is reported first, then a kind that is
    // wrong for the key, then integer text. Example: "Year" holding a string element gives "a
    // <string> where an integer belongs".
    if (!isValueElement(element)) return "<" + element + "> is not a property-list value";
    if (isIntegerKey(key) && element != "integer")
        return "a <" + element + "> where an integer belongs";
    if (isStringKey(key) && element != "string")
        return "a <" + element + "> where a string belongs";
    // Integer text is checked after trimming, so " 12 " is accepted.
    if (element == "integer" && !isDecimalInteger(trimmed(text)))
        return "'" + text + "' is not an integer";
    return std::string();
}

}  // namespace

// listener may be null: endOfTrack and deliverRecord then keep the parse going.
KivoroItunesParser::KivoroItunesParser(const juce::String& xmlPath, I_TrackParsedListener* listener)
    : xmlPath_(xmlPath), listener_(listener) {}

KivoroItunesParser::~KivoroItunesParser() = default;

bool KivoroItunesParser::keepsTrackValue(const std::string&) const {
    // The base parser keeps every track value; subclasses narrow the choice by overriding this.
    return true;
}

bool KivoroItunesParser::keepsKey(const std::string& key) {
    // Every track repeats the same keys: each is asked about once.
    const auto known = keptKeys_.find(key);
    if (known != keptKeys_.end()) return known->second;
    const bool keeps = keepsTrackValue(key);
    // Once the cache is full, new keys are asked about on each use instead of being stored.
    if (keptKeys_.size() < kMaxKeyTexts) keptKeys_.emplace(key, keeps);
    return keeps;
}

void KivoroItunesParser::parse() {
    const kv::itunes::LibraryFileCopy source(xmlPath_.toStdString(), "KivoroItunesParser::parse");
    // When source.file() is null, nothing is parsed and the listener receives nothing.
    if (source.file()) parse(source.file());
}

void KivoroItunesParser::parse(std::FILE* source) {
    static const char* const fn = "KivoroItunesParser::parse";
    // The unique_ptr frees the Expat parser on every return path.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   &XML_ParserFree);
    if (!parser) return;
    XML_SetUserData(parser.get(), this);
    XML_UseParserAsHandlerArg(parser.get());
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onCharacters);
    XML_SetEntityDeclHandler(parser.get(), &onEntityDeclaration);
    XML_SetSkippedEntityHandler(parser.get(), &onSkippedEntity);

    done_ = false;
    refused_ = false;
    // The Document frame stays at the bottom of the stack, because endContainer never pops the
    // last frame.
    frames_.assign(1, Frame{Level::Document});

    std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, kChunkBytes, source);
        // A short read marks the last chunk, so a file whose size is an exact multiple of
        // kChunkBytes is finished by one more call with zero bytes and isFinal set.
        const bool last = got < kChunkBytes;
        if (XML_Parse(parser.get(), chunk.get(), static_cast<int>(got), last) == XML_STATUS_ERROR) {
            // A refused entity declaration has already logged its reason before Expat's abort
            // error arrives, so only other XML errors are logged here.
            if (!refused_)
                utl::syslog(utl::kLogErr, "%s: %s at line %u", fn,
                            XML_ErrorString(XML_GetErrorCode(parser.get())),
                            static_cast<unsigned>(XML_GetCurrentLineNumber(parser.get())));
            break;
        }
        // A handler can set done_ in the middle of a chunk; the rest of that chunk is still fed to
        // Expat but ignored by every handler, and no further chunk is read.
        if (done_) {
            if (!refused_) utl::syslog(utl::kLogDebug, "%s: parsing completed", fn);
            break;
        }
        if (last) break;
    }
}

void KivoroItunesParser::refuseEntityDeclaration(const char* name) {
    utl::syslog(utl::kLogErr, "%s: refused the library file: it declares the entity '%s'.",
                "KivoroItunesParser::parse", name);
    // Both flags are set: done_ makes the handlers ignore the events Expat still sends, and
    // refused_ keeps the abort error out of the log.
    refused_ = true;
    done_ = true;
}

void KivoroItunesParser::skippedEntity(const char* name) {
    if (done_ || skipDepth_ > 0 || gathering_ == Gathering::Nothing) return;
    // This only has an effect while a key or value is gathered; the fault then makes it be skipped
    // at its end tag.
    valueFault_ = std::string("it holds the undeclared entity '") + name + "'";
}

void KivoroItunesParser::characterData(const char* data, int length) {
    // Text outside a key or value, such as the indentation between elements, is dropped here.
    if (done_ || skipDepth_ > 0 || gathering_ == Gathering::Nothing || length <= 0) return;
    elementText_.append(data, static_cast<size_t>(length));
}

void KivoroItunesParser::_startElement(const char* name) {
    if (done_) return;
    if (skipDepth_ > 0) {
        // Inside skipped content only the nesting is counted, so content of any shape is passed
        // over until its matching end tag brings skipDepth_ back to zero.
        ++skipDepth_;
        return;
    }
    const std::string_view element(name);
    if (gathering_ != Gathering::Nothing) {
        // No key or value of a property list holds elements.
        valueFault_ = "it holds an element <" + std::string(element) + ">";
        skip();
        return;
    }
    const Level level = frames_.back().level;
    switch (level) {
        case Level::Document:
        case Level::Plist:
            // Example: <plist><dict> pushes Plist and then Top, while a root of <array> sets done_
            // and nothing is delivered.
            if (element == (level == Level::Document ? "plist" : "dict")) {
                push(level == Level::Document ? Level::Plist : Level::Top);
            } else {
                utl::syslog(utl::kLogErr,
                            "%s: the library file is not a property-list dictionary (its root "
                            "holds <%s>). nothing read.",
                            kStartFn, name);
                refused_ = true;
                done_ = true;
            }
            return;
        case Level::Playlists:
        case Level::Items:
            startInArray(level, element);
            return;
        default:
            startInDictionary(level, element);
            return;
    }
}

void KivoroItunesParser::startInDictionary(Level level, std::string_view element) {
    Frame& frame = frames_.back();
    // A dictionary alternates key and value: a key sets hasKey at its end tag, and the next
    // element uses it up.
    if (element == "key") {
        gathering_ = Gathering::Key;
        elementText_.clear();
        valueFault_.clear();
        return;
    }
    if (!frame.hasKey) {
        utl::syslog(utl::kLogWarning, "%s: skipped a <%s> that has no key%s%s.", kStartFn,
                    std::string(element).c_str(), level == Level::Track ? " in track " : "",
                    level == Level::Track ? trackKey_.c_str() : "");
        skip();
        return;
    }
    // The key is used up before its value is judged, so a skipped value never leaves it pending
    // for the next element.
    frame.hasKey = false;
    switch (level) {
        case Level::Top:
            if (currentKey_ == "Tracks") {
                // Only the first "Tracks" dictionary is walked; a second one, or a "Tracks" that
                // is not a dictionary, is skipped with a log line.
                if (element == "dict" && !tracksSeen_) {
                    tracksSeen_ = true;
                    push(Level::Tracks);
                    return;
                }
                utl::syslog(utl::kLogErr, "%s: skipped %s 'Tracks' <%s>.", kStartFn,
                            tracksSeen_ ? "a second" : "the", std::string(element).c_str());
            } else if (currentKey_ == "Playlists" && readsMasterPlaylist() && !playlistsSeen_) {
                if (element == "array") {
                    playlistsSeen_ = true;
                    push(Level::Playlists);
                    return;
                }
                utl::syslog(utl::kLogErr, "%s: skipped the 'Playlists' <%s>: not an array.",
                            kStartFn, std::string(element).c_str());
            }
            skip();
            return;
        case Level::Tracks:
            if (element == "dict") {
                // trackKey_ only names the track in log lines.
                trackKey_ = currentKey_;
                // The record is cleared at each track's start, so no value carries over from the
                // previous track.
                record_.clear();
                push(Level::Track);
                return;
            }
            utl::syslog(utl::kLogWarning,
                        "%s: skipped track %s: a <%s> where a track dictionary belongs.", kStartFn,
                        currentKey_.c_str(), std::string(element).c_str());
            skip();
            return;
        case Level::Track:
            // An unkept key is skipped unread, even when it holds a container, and so costs no log
            // line.
            if (!keepsKey(currentKey_)) {
                skip();
                return;
            }
            if (element == "dict" || element == "array") {
                // Its keys are not the track's: they must not overwrite its own.
                utl::syslog(utl::kLogWarning, "%s: track %s: skipped the nested <%s> of key '%s'.",
                            kStartFn, trackKey_.c_str(), std::string(element).c_str(),
                            currentKey_.c_str());
                skip();
                return;
            }
            break;
        case Level::Playlist:
            if (currentKey_ == "Master") {
                // The value's element decides: <true/> marks this playlist as master, any other
                // element clears the mark, and the element itself is then skipped.
                playlistIsMaster_ = element == "true";
            } else if (currentKey_ == "Playlist Items" && element == "array") {
                push(Level::Items);
                return;
            }
            skip();
            return;
        case Level::Item:
            // Of an item's keys, only "Track ID" is gathered.
            if (currentKey_ != "Track ID") {
                skip();
                return;
            }
            break;
        default:
            skip();
            return;
    }
    // A kept track value or an item's "Track ID" arrives here: its element is remembered and its
    // text gathered until its end tag.
    gathering_ = Gathering::Value;
    valueElement_ = element;
    elementText_.clear();
    valueFault_.clear();
}

void KivoroItunesParser::startInArray(Level level, std::string_view element) {
    if (level == Level::Playlists) {
        // After the master playlist has been read, later playlists are skipped whole.
        if (element == "dict" && !masterDone_) {
            playlistIsMaster_ = false;
            playlistItems_.clear();
            push(Level::Playlist);
            return;
        }
        if (element != "dict")
            utl::syslog(utl::kLogWarning, "%s: skipped a <%s> among the playlists.", kStartFn,
                        std::string(element).c_str());
        skip();
        return;
    }
    if (element == "dict") {
        // Reset, so an item without a usable "Track ID" enters the order as kNoTrackId.
        itemTrackId_ = kNoTrackId;
        push(Level::Item);
        return;
    }
    // Whatever it is, it holds a place in the playlist's order.
    playlistItems_.push_back(kNoTrackId);
    // After the push, size() is the item's 1-based position.
    utl::syslog(utl::kLogWarning, "%s: skipped playlist item %zu: a <%s>, not a dictionary.",
                kStartFn, playlistItems_.size(), std::string(element).c_str());
    skip();
}

void KivoroItunesParser::_endElement(const char*) {
    if (done_) return;
    if (skipDepth_ > 0) {
        --skipDepth_;
        return;
    }
    if (gathering_ == Gathering::Key) {
        gathering_ = Gathering::Nothing;
        Frame& frame = frames_.back();
        // A key that held an element or an undeclared entity leaves the frame without a key, so
        // the value after it is skipped as keyless.
        if (!valueFault_.empty()) {
            utl::syslog(utl::kLogWarning, "%s: skipped a key: %s.", kEndFn, valueFault_.c_str());
            frame.hasKey = false;
            return;
        }
        // The key is kept untrimmed, exactly as the file holds it.
        currentKey_ = elementText_;
        frame.hasKey = true;
        return;
    }
    if (gathering_ == Gathering::Value) {
        gathering_ = Gathering::Nothing;
        endValue();
        return;
    }
    endContainer();
}

void KivoroItunesParser::endValue() {
    if (frames_.back().level == Level::Track) {
        endTrackValue();
        return;
    }
    // A playlist item's "Track ID".
    const auto trackId = valueFault_.empty() && valueElement_ == "integer"
                             ? kv::itunes::parseInt32(fromUtf8(trimmed(elementText_)))
                             : std::nullopt;
    // The text must parse and also be plain decimal after trimming; otherwise itemTrackId_ stays
    // kNoTrackId and the item still counts in the order.
    if (trackId && isDecimalInteger(trimmed(elementText_)))
        itemTrackId_ = *trackId;
    else
        utl::syslog(utl::kLogWarning, "%s: skipped playlist item %zu: its 'Track ID' is unusable.",
                    kEndFn, playlistItems_.size() + 1);
}

void KivoroItunesParser::endTrackValue() {
    const std::string fault =
        valueFault_.empty() ? valueFault(currentKey_, valueElement_, elementText_) : valueFault_;
    if (!fault.empty()) {
        utl::syslog(utl::kLogWarning, "%s: track %s: skipped the value of key '%s': %s.", kEndFn,
                    trackKey_.c_str(), currentKey_.c_str(), fault.c_str());
        return;
    }
    juce::String value;
    if (valueElement_ == "true" || valueElement_ == "false") {
        // Only the booleans the program reads keep their value.
        if (isOneOf(currentKey_, {"Podcast", "Movie", "TV Show"})) value = valueElement_;
    } else if (valueElement_ == "integer") {
        // Integers are stored trimmed, while other kinds keep their white space. Example:
        // <integer> 7 </integer> stores "7".
        value = fromUtf8(trimmed(elementText_));
    } else {
        value = fromUtf8(elementText_);
    }
    trackValue(currentKey_, value);
}

void KivoroItunesParser::trackValue(const std::string& key, const juce::String& value) {
    // A key the track already holds in another letter case keeps its first
    // spelling and takes the later value, as a record that ignores case does.
    const juce::StringArray& keys = record_.getAllKeys();
    for (int i = 0; i < keys.size(); ++i) {
        // Example: a track holding "Name" and later "NAME" keeps the key "Name" with the second
        // value.
        if (sameKeyIgnoringCase(keys[i], key)) {
            record_.set(keys[i], value);
            return;
        }
    }
    // Every track repeats the same few keys: each text is made once and
    // shared (up to a bound, whatever a file holds).
    const auto known = keyTexts_.find(key);
    if (known != keyTexts_.end()) {
        record_.set(known->second, value);
        return;
    }
    const juce::String text = fromUtf8(key);
    if (keyTexts_.size() < kMaxKeyTexts) keyTexts_.emplace(key, text);
    record_.set(text, value);
}

void KivoroItunesParser::endContainer() {
    const Level level = frames_.back().level;
    // The bottom frame is kept, so frames_.back() is always valid.
    if (frames_.size() > 1) frames_.pop_back();
    switch (level) {
        case Level::Track:
            // A false from the listener sets done_, so the rest of the file is ignored.
            if (!endOfTrack()) stopForListener();
            break;
        case Level::Tracks:
            tracksDone_ = true;
            break;
        case Level::Item:
            // Each item dictionary appends its id when it closes, so unusable ids keep their place
            // too.
            playlistItems_.push_back(itemTrackId_);
            break;
        case Level::Playlist:
            // Delivery waits for the playlist dictionary's end, so "Master" may come before or
            // after its items, and only the first master playlist is delivered.
            if (playlistIsMaster_ && !masterDone_) {
                masterDone_ = true;
                deliverMasterPlaylist();
            }
            break;
        case Level::Playlists:
            playlistsDone_ = true;
            break;
        case Level::Items:
            break;
        case Level::Top:
            if (!tracksSeen_)
                utl::syslog(utl::kLogErr, "%s: the library file has no 'Tracks' dictionary.",
                            kEndFn);
            // The top dictionary's end finishes the parse, whether or not it held any tracks.
            done_ = true;
            return;
        case Level::Document:
        case Level::Plist:
            // Reached when the plist closes with no dictionary inside it.
            utl::syslog(utl::kLogErr, "%s: the library file holds no property-list dictionary.",
                        kEndFn);
            refused_ = true;
            done_ = true;
            return;
    }
    // The parse can stop before the file ends. Example: with readsMasterPlaylist() false, the
    // close of "Tracks" sets done_ at once; when it is true, done_ waits until the master playlist
    // has been delivered or the playlists array has closed.
    if (!done_ && tracksDone_ && (!readsMasterPlaylist() || masterDone_ || playlistsDone_))
        done_ = true;
}

void KivoroItunesParser::deliverMasterPlaylist() {
    // Order is the 1-based position in the playlist and counts skipped items: ids [5, none, 9]
    // deliver (5, 1) and (9, 3). A false from the listener ends the loop through done_.
    for (size_t i = 0; i < playlistItems_.size() && !done_; ++i) {
        if (playlistItems_[i] == kNoTrackId) continue;
        juce::StringPairArray item(true);
        item.set("Track ID", juce::String(playlistItems_[i]));
        item.set("Order", juce::String(static_cast<juce::int64>(i + 1)));
        deliverRecord(item);
    }
}

bool KivoroItunesParser::endOfTrack() {
    // Built with exact key matches (trackValue keeps the keys apart); the
    // listener gets a record that ignores case.
    record_.setIgnoresCase(true);
    // A null listener keeps the parse going through every track.
    const bool goOn = !listener_ || listener_->trackParsed(record_);
    record_.setIgnoresCase(false);
    return goOn;
}

void KivoroItunesParser::deliverRecord(const juce::StringPairArray& record) {
    if (listener_ && !listener_->trackParsed(record)) stopForListener();
}

void KivoroItunesParser::stopForListener() {
    utl::syslog(utl::kLogDebug, "%s: stopping parser on callback's requested.", kEndFn);
    done_ = true;
}
