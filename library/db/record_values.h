#pragma once
// Small conversions between track-record texts and what the database
// stores: integers, generated file names and quoted identifiers.
#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv::db {

// The integer at the start of a text, as a record's number is stored: an
// optional sign and decimal digits after leading blanks; 0 when the text
// does not start with a number ("12abc" gives 12). Saturates at the 64-bit
// limits.
std::int64_t leadingInteger(const juce::String& text);

// The text a record value of an integer column reads back as once stored:
// empty stays empty (NULL), anything else becomes its leading integer.
juce::String storedIntegerText(const juce::String& text);

// File names of the track rows made for album tracks that are not among
// the user's files: "_genfn\<matchId>\<disc>\<index>\<number>\<title>".
// The disc and the 1-based position in the album keep the names of equal
// track numbers and titles apart (multi-disc albums).
extern const char* const kGeneratedFilenamePrefix;  // "_genfn\"
juce::String makeGeneratedFilename(const juce::String& matchId, const juce::String& diskNumber,
                                   int index, const juce::String& trackNumber,
                                   const juce::String& trackTitle);
// Exact, case-sensitive prefix test; also true for names of the older
// form "_genfn\<matchId>\<number>\<title>".
bool isGeneratedFilename(const juce::String& filename);

// An SQL identifier in double quotes, inner quotes doubled.
juce::String quoteIdentifier(const juce::String& name);

}  // namespace kv::db
