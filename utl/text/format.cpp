/*
 * The allocating formatters measure the text with vsnprintf, then allocate exactly that much and
 * format again. The appending formatter writes after the NUL already in the buffer.
 */
#include "utl/text/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace utl {

int utl_vasprintf(char** out, const char* format, va_list args) {
    if (out == nullptr) return kFormatInvalid;
    *out = nullptr;
    if (format == nullptr) return kFormatInvalid;
    va_list measure;
    // vsnprintf uses up the va_list, so the measuring pass works on a copy and args stays whole
    // for the second pass.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return kFormatInvalid;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return kFormatNoMemory;
    if (std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args) != length) {
        std::free(text);
        return kFormatInvalid;
    }
    *out = text;
    return length;
}

int utl_asprintf(char** out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = utl_vasprintf(out, format, args);
    va_end(args);
    return result;
}

int snprintfcat(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || size == 0) return kFormatInvalid;
    size_t used = strnlen(buffer, size);
    if (used == size) return kFormatInvalid;
    va_list args;
    va_start(args, format);
    int result = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (result < 0) {
        // After a formatting error, restoring the NUL at the old end cuts off anything vsnprintf
        // may have written.
        buffer[used] = '\0';
        return kFormatInvalid;
    }
    return result;
}

}  // namespace utl
