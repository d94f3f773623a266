#include "tools/kv_prefs/text_arg.h"

#include <climits>
#include <cstring>

namespace kvprefs {

bool utf8_arg_to_string(const char* arg, juce::String* out) {
    if (arg == nullptr) return false;
    const size_t length = std::strlen(arg);
    if (length > static_cast<size_t>(INT_MAX)) return false;
    if (!juce::CharPointer_UTF8::isValidString(arg, static_cast<int>(length))) return false;
    *out = juce::String(juce::CharPointer_UTF8(arg));
    return true;
}

}  // namespace kvprefs
