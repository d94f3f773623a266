/*
 * Keeps a per-thread last-error code, translates errno values into such codes and holds a table of
 * system message texts. The table has two readers: FormatSystemMessage hands out a malloc'd copy
 * that LocalFree releases, and error_text returns a std::string without the trailing line end.
 * FormatSystemMessage and LocalFree consult fault injection before doing anything else, so tests
 * can force either one to fail and set a chosen last error.
 */
#include "platform/win/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win/fault_injection.h"

namespace win {

namespace {

// thread_local, so each thread reads back only the codes it set itself; every thread starts at
// ERROR_SUCCESS.
thread_local DWORD t_last_error = ERROR_SUCCESS;

struct ErrorText {
    DWORD code;
    const char* text;
};

// The system message table. Texts end with "\r\n" as the system's do; some
// carry insert markers, which FormatSystemMessage leaves as they are.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command.\r\n"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_WRONG_DISK,
     "The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive "
     "%1.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for "
     "%2.\r\n"},
    {ERROR_NO_SUCH_GROUP, "The specified group does not exist.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND,
     "The specified image file did not contain a resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the image "
     "file.\r\n"},
    {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
};

// Linear search in table order; the first entry with the code wins, and nullptr means the table
// has no text for it.
const char* find_text(DWORD code) {
    for (const auto& entry : kErrorTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}

}  // namespace

DWORD GetLastError() {
    return t_last_error;
}

void SetLastError(DWORD code) {
    t_last_error = code;
}

// Several errno values fold into one code, e.g. EACCES, EPERM and EROFS all give
// ERROR_ACCESS_DENIED, and any value not listed becomes ERROR_GEN_FAILURE, so only 0 maps to
// ERROR_SUCCESS.
DWORD error_from_errno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ERANGE:
            return ERROR_INSUFFICIENT_BUFFER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Lets a failing call site set the last error and return the same code in one expression.
DWORD set_last_error_from_errno(int err) {
    DWORD code = error_from_errno(err);
    SetLastError(code);
    return code;
}

DWORD FormatSystemMessage(DWORD code, char** out) {
    // A null out fails before anything is written, since there is nowhere to store the result.
    if (out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *out = nullptr;
    // Runs after *out is nulled, so a forced failure still leaves *out null; a nonzero code from
    // fault::take becomes the last error.
    if (DWORD injected = fault::take(fault::Call::FormatMessage)) {
        SetLastError(injected);
        return 0;
    }
    const char* text = find_text(code);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // The returned length excludes the NUL, e.g. "Access is denied.\r\n" gives 19.
    size_t length = std::strlen(text);
    // Allocated with malloc so that LocalFree's std::free releases it.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::memcpy(copy, text, length + 1);
    *out = copy;
    return static_cast<DWORD>(length);
}

// On an injected failure the memory is not freed and the same pointer comes back non-null, which
// marks the failure and leaves the caller owning it; std::free on nullptr does nothing.
void* LocalFree(void* memory) {
    if (DWORD injected = fault::take(fault::Call::LocalFree)) {
        SetLastError(injected);
        return memory;
    }
    std::free(memory);
    return nullptr;
}

std::string error_text(DWORD code) {
    const char* text = find_text(code);
    if (text == nullptr) return {};
    std::string result(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

}  // namespace win
