/*
 * Adds the program's mark to a track comment, after a blank line when there is text, and removes
 * the last mark together with the blank line before it.
 */
#include "library/player/comment_mark.h"

const char* const kKivoroCommentMark = "Cleaned by Kivoro!";
const char* const kKivoroCommentSeparator = "\r\n\r\n";

juce::String commentWithMark(const juce::String& comment) {
    if (comment.contains(kKivoroCommentMark)) return comment;
    juce::String marked = comment;
    if (marked.isNotEmpty()) marked += kKivoroCommentSeparator;
    return marked + kKivoroCommentMark;
}

juce::String commentWithoutMark(const juce::String& comment) {
    const int at = comment.lastIndexOf(kKivoroCommentMark);
    if (at < 0) return comment;
    juce::String before = comment.substring(0, at);
    // Removing undoes adding: "Notes" is marked as "Notes", the separator, then the mark, and
    // unmarks back to "Notes".
    if (before.endsWith(kKivoroCommentSeparator))
        before = before.dropLastCharacters(juce::String(kKivoroCommentSeparator).length());
    return before + comment.substring(at + juce::String(kKivoroCommentMark).length());
}
