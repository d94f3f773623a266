/*
 * Wraps the UTF-8/UTF-16 converters of the utl text library, turning null pointers into empty
 * strings. Copies texts with malloc so that freeText, which calls free, can release them.
 */
#include "platform/browser/glue/strings.h"

#include <cstdlib>
#include <cstring>

#include "utl/text/utf16.h"

namespace xpc {

std::u16string utf8ToUtf16(const std::string& text) {
    return utl::utf8_to_utf16(text);
}

std::u16string utf8ToUtf16(const char* text) {
    return text == nullptr ? std::u16string() : utf8ToUtf16(std::string(text));
}

std::string utf16ToUtf8(const std::u16string& text) {
    return utl::utf16_to_utf8(text);
}

std::string utf16ToUtf8(const char16_t* text) {
    return text == nullptr ? std::string() : utf16ToUtf8(std::u16string(text));
}

char* cloneText(const char* text) {
    if (text == nullptr) return nullptr;
    // The size counts the terminating zero, so "ab" gives 3 bytes and the copy ends where the
    // source does.
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void freeText(char* text) {
    std::free(text);
}

}  // namespace xpc
