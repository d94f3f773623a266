#pragma once
// juce::String from outside bytes: always checked as strict UTF-8 first
// (utl/text/utf8.h) and always built with its length, never by looking for
// a terminating zero.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace utl {

// Sets *out to the text of exactly size bytes and returns true when they are
// strict UTF-8; otherwise returns false and leaves *out as it was.
bool juceStringFromUtf8(const char* data, std::size_t size, juce::String* out);
bool juceStringFromUtf8(const std::string& text, juce::String* out);

// The text, or an empty string (with a log line naming `where`) when it is
// not strict UTF-8. For callers that have no way to report a refusal.
juce::String juceStringOrEmpty(const std::string& text, const char* where);

}  // namespace utl
