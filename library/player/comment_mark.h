#pragma once
// The mark the program leaves in the comment of a track it cleaned:
// "Cleaned by Kivoro!", after a blank line when the comment had text.
#include <juce_core/juce_core.h>

extern const char* const kKivoroCommentMark;       // "Cleaned by Kivoro!"
extern const char* const kKivoroCommentSeparator;  // "\r\n\r\n"

// The comment with the mark added; unchanged when it holds the mark anywhere
// (exact case).
juce::String commentWithMark(const juce::String& comment);
// The comment without its last mark, and without the blank line before it;
// unchanged when it holds no mark.
juce::String commentWithoutMark(const juce::String& comment);
