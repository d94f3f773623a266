/*
 * Turns outside XML into a juce::XmlElement tree through Expat. parseXmlDocument checks UTF-8 and
 * size, creates the parser, registers TreeBuilder's static callbacks with the builder as user
 * data, and parses the whole buffer in one call. TreeBuilder keeps raw pointers to the unclosed
 * elements, which are owned by root_ or by their parents, and gathers character data until the
 * next tag. The first refusal is stored and stops the parser; after parsing, a refusal is reported
 * ahead of Expat's own error, and the root is handed out only on success.
 */
#include "utl/juce/xml_reader.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <vector>

#include "utl/text/utf8.h"

namespace utl {
namespace {

// Builds the tree from Expat's callbacks. Text is gathered until the next
// tag, because Expat hands it over in pieces.
class TreeBuilder {
public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    // Moves the tree out, leaving the builder without one.
    std::unique_ptr<juce::XmlElement> takeRoot() { return std::move(root_); }
    const std::string& refusal() const { return refusal_; }

    // Static because Expat takes plain function pointers; self is the builder set as user data.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<TreeBuilder*>(self)->start(name, attributes);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) {
        static_cast<TreeBuilder*>(self)->end();
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int length) {
        // Only appended: text between two tags can arrive in several calls, for example split
        // around a reference.
        static_cast<TreeBuilder*>(self)->text_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        static_cast<TreeBuilder*>(self)->refuse("a document type declaration is not accepted");
    }
    static void XMLCALL onInstruction(void* self, const XML_Char*, const XML_Char*) {
        static_cast<TreeBuilder*>(self)->refuse("a processing instruction is not accepted");
    }

private:
    static juce::String text(const char* utf8) {
        // Names and attribute values from Expat end with a zero byte, so their length is found
        // with strlen.
        return juce::String::fromUTF8(utf8, static_cast<int>(std::strlen(utf8)));
    }

    void refuse(const char* why) {
        // Later refusals do not replace the first reason.
        if (refusal_.empty()) refusal_ = why;
        // XML_FALSE makes the stop final; XML_Parse then fails, but the stored reason is what is
        // reported.
        XML_StopParser(parser_, XML_FALSE);
    }

    void flushText() {
        if (text_.empty()) return;
        // Expat hands over UTF-8 only: the input was checked and its
        // references are to valid characters.
        const juce::String piece =
            juce::String::fromUTF8(text_.data(), static_cast<int>(text_.size()));
        text_.clear();
        // Text outside the root and pieces of white space only are dropped.
        if (!open_.empty() && piece.containsNonWhitespaceChars())
            open_.back()->addTextElement(piece);
    }

    void start(const XML_Char* name, const XML_Char** attributes) {
        flushText();
        // Counted before the new element is opened: with 256 open, the next one is refused.
        if (static_cast<int>(open_.size()) >= kMaxXmlDepth) {
            refuse("elements are nested too deeply");
            return;
        }
        auto element = std::make_unique<juce::XmlElement>(text(name));
        // Expat's attribute array alternates name and value and ends with a null.
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
            element->setAttribute(juce::Identifier(text(a[0])), text(a[1]));
        // Kept before ownership moves to root_ or to the parent.
        juce::XmlElement* raw = element.get();
        if (open_.empty())
            root_ = std::move(element);
        else
            open_.back()->addChildElement(element.release());
        open_.push_back(raw);
    }

    void end() {
        flushText();
        if (!open_.empty()) open_.pop_back();
    }

    XML_Parser parser_;
    std::unique_ptr<juce::XmlElement> root_;
    std::vector<juce::XmlElement*> open_;  // the elements not yet closed, innermost last
    std::string text_;
    std::string refusal_;
};

std::string withLine(XML_Parser parser, const std::string& why) {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + why;
}

}  // namespace

std::unique_ptr<juce::XmlElement> parseXmlDocument(const char* data, std::size_t size,
                                                   std::string* error) {
    error->clear();
    // Checked before Expat sees the bytes, so any encoding declaration is ignored;
    // firstInvalidUtf8 returns size when every byte is valid.
    const std::size_t bad = firstInvalidUtf8(data, size);
    if (bad != size) {
        *error = "not valid UTF-8 at byte " + std::to_string(bad);
        return nullptr;
    }
    // XML_Parse takes an int length.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        *error = "too large";
        return nullptr;
    }
    // The deleter frees the parser on every return path.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                   &XML_ParserFree);
    if (!parser) {
        *error = "out of memory";
        return nullptr;
    }
    TreeBuilder builder(parser.get());
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &TreeBuilder::onStart, &TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &TreeBuilder::onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &TreeBuilder::onDoctype);
    XML_SetProcessingInstructionHandler(parser.get(), &TreeBuilder::onInstruction);
    // XML_TRUE marks this as the whole document, so unclosed elements are reported as errors.
    const XML_Status status = XML_Parse(parser.get(), data, static_cast<int>(size), XML_TRUE);
    // Checked first, because a stopped parse fails with a code that would hide the reason.
    if (!builder.refusal().empty()) {
        *error = withLine(parser.get(), builder.refusal());
        return nullptr;
    }
    if (status != XML_STATUS_OK) {
        *error = withLine(parser.get(), XML_ErrorString(XML_GetErrorCode(parser.get())));
        return nullptr;
    }
    return builder.takeRoot();
}

}  // namespace utl
