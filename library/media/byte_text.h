#pragma once
// Texts that carry bytes one character per byte: byte 0x00-0xFF becomes
// the character U+0000-U+00FF and back. The ID3 reader hands tag texts to
// the identification engine in this form, so the UTF-8 bytes of a tag reach
// the engine unchanged.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace kv::media {

// One character per byte of [bytes, bytes + length).
juce::String bytesToCharText(const char* bytes, size_t length);
// One byte per character: the low eight bits of each.
std::string charTextToBytes(const juce::String& text);

}  // namespace kv::media
