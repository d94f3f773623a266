#pragma once
// Allocating and appending printf-style formatters (the standard C
// conversions, flags, widths and precisions).
#include <cstdarg>
#include <cstddef>

namespace utl {

// Negative results of the formatters.
constexpr int kFormatInvalid = -2;   // a null argument, a bad format or a bad buffer
constexpr int kFormatNoMemory = -6;  // the text could not be allocated

// Sets *out to a new text (released with free) and returns its length; on
// failure returns a negative code and leaves *out null.
int utl_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int utl_vasprintf(char** out, const char* format, va_list args);

// Appends the formatted text to the NUL-terminated string in buffer, writing
// at most size - (current length) - 1 characters and always ending the buffer
// with a NUL. Returns the full length of the formatted text even when it did
// not fit, so that the caller can detect truncation. A buffer without a NUL
// within its size is left alone and gives kFormatInvalid.
int snprintfcat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace utl
