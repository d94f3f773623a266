#pragma once
// Reading XML that came from outside the program (pipe messages, preferences
// and settings files). JUCE's XmlDocument is not safe on hostile input: a
// processing instruction followed by text makes it loop for ever, and text
// that is not UTF-8 makes it read past its buffer. Expat reads the document
// here and builds the juce::XmlElement tree that callers work with.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>

namespace utl {

// Deepest element nesting accepted. JUCE frees and walks a tree by
// recursion, so a deeper tree could overflow the stack.
constexpr int kMaxXmlDepth = 256;

// The document's root element with its tree, or null with the reason (and
// the line where it was found) in *error. Refused: bytes that are not strict
// UTF-8, anything Expat finds not well-formed, a document type declaration
// (so no entity of the document's own is ever expanded), processing
// instructions, and nesting deeper than kMaxXmlDepth. The document is read as
// UTF-8 whatever its declaration says. Text pieces made only of white space
// are dropped and adjacent text (character data, references, CDATA) is one
// text element, as in the trees JUCE's reader builds.
std::unique_ptr<juce::XmlElement> parseXmlDocument(const char* data, std::size_t size,
                                                   std::string* error);

}  // namespace utl
