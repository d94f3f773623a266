/*
 * Reads integers from library text without overflow by summing in 64 bits and checking bounds as
 * each digit arrives.
 */
#include "library/itunes_xml/number_text.h"

namespace kv::itunes {

std::optional<std::int32_t> parseInt32(const juce::String& text) {
    const std::string bytes = text.toStdString();
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
    if (i >= bytes.size() || bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + (bytes[i] - '0');
        // Stops once the magnitude passes 2147483648, the largest a negative value may have, so a
        // long digit run cannot overflow the 64-bit sum.
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // A positive 2147483648 is refused here, while -2147483648 fits.
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t int32OrZero(const juce::String& text) {
    return parseInt32(text).value_or(0);
}

std::optional<std::int32_t> parseHex32(const juce::String& eightDigits) {
    if (eightDigits.length() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const juce::juce_wchar c : eightDigits) {
        const int digit = juce::CharacterFunctions::getHexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // The bits are kept as they are: FFFFFFFF gives -1.
    return static_cast<std::int32_t>(value);
}

}  // namespace kv::itunes
