/*
 * Finds the password member by plain substring search and puts kPrivateMessage in place of any
 * text that holds it before logging.
 */
#include "app/json/page_text.h"

#include <cstring>

namespace pagetext {

namespace {
// The match is exact, so "\"password\" :" with a space before the colon is not found.
constexpr const char* kPasswordMember = "\"password\":";
}

bool isPrivate(const juce::String& text) { return text.contains(kPasswordMember); }

bool isPrivate(const char* text) {
    return text != nullptr && std::strstr(text, kPasswordMember) != nullptr;
}

const char* loggable(const juce::String& text) {
    return isPrivate(text) ? kPrivateMessage : text.toRawUTF8();
}

}  // namespace pagetext
