#pragma once
// Error texts for the log writer: "%m" and "%M" in a log format, and the
// system's text for a Windows-style error code.
#include <cerrno>
#include <cstddef>

#include "platform/win/types.h"

namespace utl {

// Stores the system's text for a Windows error code in *out (cut at its first
// carriage return, every '%' doubled so that it prints literally through a
// format) and returns 1, or returns 0. Failures are logged at priority 3 when
// log is 1 and printed under the writer's option 0x02 when log is 0. Release
// the text with win_err_str_cleanup.
int win_err_str_intl(win::DWORD code, char** out, int log);
// Frees the text and sets *text to null; a failed release is reported in the
// same two ways.
void win_err_str_cleanup(char** text, int log);

namespace detail {

struct ErrMarkerCount {
    size_t errnoMarkers = 0;   // "%m"
    size_t winErrMarkers = 0;  // "%M"
};
// Counts "%m" and "%M" in one pass; "%%" is a literal percent sign and is
// skipped, so "%%m" counts as nothing.
ErrMarkerCount count_err_markers(const char* format);

// A new format (released with free) with every "%m" replaced by errnoText
// and every "%M" by winErrText, both already escaped for a format; nullptr
// when memory is short. Sized in the same pass that finds the markers.
char* replace_err_markers(const char* format, const char* errnoText, const char* winErrText);

// A new copy of text for use inside a format (released with free), or
// nullptr: every lone '%' doubled, an existing "%%" kept as the escaped
// percent that system message texts write, so that it prints as one '%'.
char* escape_percent(const char* text);

// The format with "%m" and "%M" replaced by the texts of savedErrno and
// savedWinError. *out is format itself when it has no markers, else a new
// string for the caller to free. Returns false when the message must be
// dropped (no text for "%M", or memory short).
bool translate_err_strings(const char* format, int savedErrno, win::DWORD savedWinError,
                           char** out);

}  // namespace detail
}  // namespace utl
