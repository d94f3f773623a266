#pragma once
// The calling thread's last Windows-style error code and the system's text
// for a code.
//
// Every stand-in that fails sets the thread's last error the way the real
// call would; the code stays until the next SetLastError on that thread.
#include <string>

#include "platform/win/types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

// The last error for a C library errno value (ENOENT -> ERROR_FILE_NOT_FOUND, ...).
DWORD error_from_errno(int err);
// Sets the last error from errno and returns the code.
DWORD set_last_error_from_errno(int err);

// The stand-in for FormatMessage with the system message table, inserts
// ignored: stores a new text ending in "\r\n" in *out (released with
// LocalFree) and returns its length. A code without a text returns 0, sets
// ERROR_MR_MID_NOT_FOUND and leaves *out null.
DWORD FormatSystemMessage(DWORD code, char** out);
// Releases a text from FormatSystemMessage. Returns nullptr on success.
void* LocalFree(void* memory);

// The text of a code without the line end, or "" when the table has none.
std::string error_text(DWORD code);

}  // namespace win
