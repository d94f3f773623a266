#pragma once
// Texts of the QuickTime metadata reader: the item-code → track-record key
// table, the genre names of "gnre" items, and Mac OS Roman decoding.
// Pure functions; any thread.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace kvqt {

constexpr int kGenreCount = 126;

// Mac OS Roman bytes as text; stops at the first zero byte.
juce::String macRomanToString(const uint8_t* bytes, size_t size);
// A four-character code's characters, most significant byte first (Mac OS Roman).
juce::String codeToString(uint32_t code);
// The track-record key for an item code (compared without regard to case),
// or nullptr when the table has none.
const char* _aacAtomToKey(const juce::String& atom);
// The name of genre number 1..126 (genre n - 1 of the ID3v1 list), or nullptr.
const char* genreName(int number);

}  // namespace kvqt
