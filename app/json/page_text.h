#pragma once
// Page texts in log lines: a text that contains "\"password\":" is never
// written to the log; the words "private message" stand in its place.
#include <juce_core/juce_core.h>

namespace pagetext {

constexpr const char* kPrivateMessage = "private message";

// The text carries the page's password member.
bool isPrivate(const juce::String& text);
bool isPrivate(const char* text);

// The text as it may appear in a log line: itself, or "private message".
// The pointer lives as long as `text` is unchanged.
const char* loggable(const juce::String& text);

}  // namespace pagetext
