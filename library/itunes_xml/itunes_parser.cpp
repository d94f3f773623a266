#include "library/itunes_xml/itunes_parser.h"

#include <expat.h>

#include <cstring>
#include <memory>

#include "library/itunes_xml/xml_copy.h"
#include "utl/log/syslog.h"

namespace {

void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<KivoroItunesParser*>(self)->_startElement(name);
}
void XMLCALL onEnd(void* self, const XML_Char* name) {
    static_cast<KivoroItunesParser*>(self)->_endElement(name);
}
void XMLCALL onCharacters(void* self, const XML_Char* data, int length) {
    static_cast<KivoroItunesParser*>(self)->characterData(data, length);
}

juce::String fromUtf8(const std::string& bytes) {
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

KivoroItunesParser::KivoroItunesParser(const juce::String& xmlPath, I_TrackParsedListener* listener)
    : xmlPath_(xmlPath), listener_(listener) {}

KivoroItunesParser::~KivoroItunesParser() = default;

void KivoroItunesParser::parse() {
    static const char* const fn = "KivoroItunesParser::parse";
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   &XML_ParserFree);
    if (!parser) return;
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onCharacters);

    kv::itunes::LibraryFileCopy source(xmlPath_.toStdString(), fn);
    if (!source.file()) return;
    done_ = false;

    std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, kChunkBytes, source.file());
        const bool last = got < kChunkBytes;
        if (XML_Parse(parser.get(), chunk.get(), static_cast<int>(got), last) == XML_STATUS_ERROR) {
            utl::syslog(utl::kLogErr, "%s: %s at line %u", fn,
                        XML_ErrorString(XML_GetErrorCode(parser.get())),
                        static_cast<unsigned>(XML_GetCurrentLineNumber(parser.get())));
            break;
        }
        if (done_) {
            utl::syslog(utl::kLogDebug, "%s: parsing completed", fn);
            break;
        }
        if (last) break;
    }
}

void KivoroItunesParser::characterData(const char* data, int length) {
    if (length <= 0) return;
    const size_t size = static_cast<size_t>(length);
    bool onlyWhiteSpace = true;
    for (size_t i = 0; i < size && onlyWhiteSpace; ++i)
        onlyWhiteSpace = std::strchr(" \t\r\n", data[i]) != nullptr && data[i] != '\0';
    if (!onlyWhiteSpace) elementText_.append(data, size);
}

void KivoroItunesParser::_startElement(const char* name) {
    if (done_) return;
    elementText_.clear();
    if (std::strcmp(name, "array") == 0) {
        done_ = true;  // the playlists begin: the tracks section is over
    } else if (std::strcmp(name, "dict") == 0) {
        if (++depth_ == 3) record_.clear();
    } else if (std::strcmp(name, "key") == 0) {
        currentKey_.clear();
    }
}

void KivoroItunesParser::_endElement(const char* name) {
    if (done_) return;
    if (std::strcmp(name, "dict") == 0) {
        if (depth_-- == 3) deliverRecord();
    } else if (std::strcmp(name, "key") == 0) {
        currentKey_ = elementText_;
    } else {
        record_.set(currentKey(), valueText(name));
    }
}

void KivoroItunesParser::deliverRecord() {
    if (listener_ && !listener_->trackParsed(record_)) {
        utl::syslog(utl::kLogDebug, "%s: stopping parser on callback's requested.",
                    "KivoroItunesParser::_endElement");
        done_ = true;
    }
}

juce::String KivoroItunesParser::elementText() const {
    return fromUtf8(elementText_);
}

juce::String KivoroItunesParser::currentKey() const {
    return fromUtf8(currentKey_);
}

juce::String KivoroItunesParser::valueText(const char* elementName) const {
    if (elementText_.empty() &&
        (std::strcmp(elementName, "true") == 0 || std::strcmp(elementName, "false") == 0) &&
        (currentKey_ == "Podcast" || currentKey_ == "Movie" || currentKey_ == "TV Show"))
        return juce::String(elementName);
    return elementText();
}
