/*
 * Converts between JUCE strings and the player's COM texts through UTF-8. A null text from
 * building one is turned into std::bad_alloc.
 */
#include "library/player/player_text.h"

#include <new>

kv::player::ComText toComText(const juce::String& text) { return toComText(text.toStdString()); }

kv::player::ComText toComText(const std::string& utf8) {
    kv::player::ComText result = kv::player::ComText::fromUtf8(utf8);
    if (result.isNull()) throw std::bad_alloc();
    return result;
}

juce::String fromComText(const kv::player::ComText& text) {
    const std::string utf8 = text.toUtf8();
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}
