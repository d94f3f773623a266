#pragma once
// Text conversions of the runtime's string functions, and the allocator of
// texts handed across interfaces.
#include <string>

namespace xpc {

// Invalid sequences become U+FFFD; conversion never fails.
std::u16string utf8ToUtf16(const std::string& text);
std::u16string utf8ToUtf16(const char* text);  // null gives ""
std::string utf16ToUtf8(const std::u16string& text);
std::string utf16ToUtf8(const char16_t* text);  // null gives ""

// A malloc'ed copy that the receiver frees with freeText; null when memory
// is short.
char* cloneText(const char* text);
void freeText(char* text);

}  // namespace xpc
