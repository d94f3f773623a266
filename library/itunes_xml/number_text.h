#pragma once
// Integer readings of library texts that never overflow: the library file is
// outside input and may hold any digits.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace kv::itunes {

// The decimal integer at the start of text (after blanks, with an optional
// sign); nullopt when there are no digits or the value does not fit 32 bits.
std::optional<std::int32_t> parseInt32(const juce::String& text);
// As parseInt32, but 0 where it gives nullopt.
std::int32_t int32OrZero(const juce::String& text);
// Exactly eight hexadecimal digits as the bits of a signed 32-bit value.
std::optional<std::int32_t> parseHex32(const juce::String& eightDigits);

}  // namespace kv::itunes
