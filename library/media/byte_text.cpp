/*
 * Maps each byte to the character of the same value and back, so a byte string survives a round
 * trip through juce::String unchanged.
 */
#include "library/media/byte_text.h"

#include <vector>

namespace kv::media {

juce::String bytesToCharText(const char* bytes, size_t length) {
    std::vector<juce::juce_wchar> characters;
    characters.reserve(length + 1);
    for (size_t i = 0; i < length; ++i) {
        // The unsigned char cast keeps byte 0xE9 as U+00E9 instead of a negative value.
        characters.push_back(static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i])));
    }
    characters.push_back(0);
    return juce::String(juce::CharPointer_UTF32(characters.data()));
}

std::string charTextToBytes(const juce::String& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.length()));
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        bytes.push_back(static_cast<char>(p.getAndAdvance() & 0xFF));
    }
    return bytes;
}

}  // namespace kv::media
