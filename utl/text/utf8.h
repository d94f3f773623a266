#pragma once
// The one check that text from outside the program passes before it becomes
// a juce::String or reaches an XML reader. JUCE's own check lets overlong
// forms, surrogates and sequences cut short at the end through, and its
// decoders then read past the buffer or build strings of the wrong length.
#include <cstddef>
#include <string>

namespace utl {

// Offset of the first byte that does not begin a well-formed UTF-8 sequence,
// or size when every byte is part of one. Refused: stray continuation bytes,
// lead bytes C0, C1 and F5..FF, overlong forms, surrogates (U+D800..U+DFFF),
// code points above U+10FFFF, sequences cut short, and NUL (a juce::String
// would end there without saying so) unless nulIsText.
std::size_t firstInvalidUtf8(const char* data, std::size_t size, bool nulIsText = false);

inline bool isStrictUtf8(const char* data, std::size_t size) {
    return firstInvalidUtf8(data, size) == size;
}
inline bool isStrictUtf8(const std::string& text) {
    return isStrictUtf8(text.data(), text.size());
}

}  // namespace utl
