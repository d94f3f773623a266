/*
 * Turns a command-line argument's bytes into a juce::String, refusing null before measuring them
 * with strlen.
 */
#include "tools/kv_prefs/text_arg.h"

#include <cstring>

#include "utl/juce/juce_text.h"

namespace kvprefs {

bool utf8_arg_to_string(const char* arg, juce::String* out) {
    if (arg == nullptr) return false;
    return utl::juceStringFromUtf8(arg, std::strlen(arg), out);
}

}  // namespace kvprefs
