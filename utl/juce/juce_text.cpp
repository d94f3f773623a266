/*
 * Builds juce::String from bytes only after the strict UTF-8 check, with an explicit length;
 * juceStringOrEmpty logs the caller and the first bad byte on refusal.
 */
#include "utl/juce/juce_text.h"

#include <climits>

#include "utl/log/syslog.h"
#include "utl/text/utf8.h"

namespace utl {

bool juceStringFromUtf8(const char* data, std::size_t size, juce::String* out) {
    // Zero bytes succeed even with a null pointer.
    if (size == 0) {
        *out = juce::String();
        return true;
    }
    // fromUTF8 takes an int length, so larger inputs are refused.
    if (data == nullptr || size > static_cast<std::size_t>(INT_MAX)) return false;
    if (!isStrictUtf8(data, size)) return false;
    *out = juce::String::fromUTF8(data, static_cast<int>(size));
    return true;
}

bool juceStringFromUtf8(const std::string& text, juce::String* out) {
    return juceStringFromUtf8(text.data(), text.size(), out);
}

juce::String juceStringOrEmpty(const std::string& text, const char* where) {
    juce::String out;
    if (!juceStringFromUtf8(text, &out))
        utl::syslog(utl::kLogErr,
                    "%s: refused a text of %zu bytes that is not valid UTF-8 (at byte %zu)", where,
                    text.size(), firstInvalidUtf8(text.data(), text.size()));
    return out;
}

}  // namespace utl
