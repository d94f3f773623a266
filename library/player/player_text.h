#pragma once
// Texts across the player's automation interface. Building a text to hand to
// the player is the one place where the player code throws: when the text
// cannot be allocated it throws std::bad_alloc ("out of memory").
#include <juce_core/juce_core.h>

#include "platform/player/com_text.h"

kv::player::ComText toComText(const juce::String& text);  // throws std::bad_alloc
kv::player::ComText toComText(const std::string& utf8);    // throws std::bad_alloc
juce::String fromComText(const kv::player::ComText& text);
