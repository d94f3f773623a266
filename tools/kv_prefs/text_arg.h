#pragma once
// Command-line texts arrive as bytes; everything inside is UTF-8. A text
// that is not valid UTF-8 is refused rather than silently garbled or emptied.
#include <juce_core/juce_core.h>

namespace kvprefs {

// Stores the text of arg in out and returns true when arg is strict UTF-8
// (no overlong forms, surrogates or cut-short sequences).
bool utf8_arg_to_string(const char* arg, juce::String* out);

}  // namespace kvprefs
