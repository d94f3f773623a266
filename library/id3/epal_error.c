/*
 * Error texts and the per-thread last error of the platform layer.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "library/id3/epal_internal.h"

/* Both live per thread: several reader threads fail and format at once. */
static _Thread_local epal_error_t t_last_error;
/* Holds the last formatted message. Texts are cut to 63 characters and module names to 31, so even
   the longest layout fits well inside these 320 bytes. */
static _Thread_local char t_message[320];

/* Indexed by the module byte of a code. Index 0 has an empty name, so a module-0 code prints
   without the "Reported in" part. A module byte of 4 or more has no row, and epal_error_text
   refuses it. */
static const char* const k_module_names[] = {
    "",
    "Gracenote EPAL",
    "Gracenote EPAL File System",
    "Gracenote Example ID3 Library",
};

/* One row of the text table: an error number shared by all modules, and its text. */
typedef struct {
    uint32_t number;
    const char* text;
} error_entry;

/* The numbers match the EPAL_ERR_ values of epal.h, and number_text searches them in order.
   Numbers in the gaps (0x0013 to 0x0036, 0x0043 to 0x0100) and above 0x010E have no row and come
   out as "Unknown error". */
static const error_entry k_error_texts[] = {
    {0x0000, "No error"},
    {0x0001, "Memory allocation failure"},
    {0x0002, "Item not found"},
    {0x0003, "Error reading or writing"},
    {0x0004, "Invalid argument"},
    {0x0005, "Busy"},
    {0x0006, "Not initialized"},
    {0x0007, "Result too large"},
    {0x0008, "Parameter Unknown"},
    {0x0009, "Bad error that can't be fathomed"},
    {0x000A, "Input buffer is too small for available data"},
    {0x000B, "Invalid format in file or data structure"},
    {0x000C, "Initialization failed"},
    {0x000D, "Unknown checksum algorithm"},
    {0x000E, "Checksums do not match"},
    {0x000F, "Unsupported functionality"},
    {0x0010, "Unsupported option"},
    {0x0011, "Array bounds violation"},
    {0x0012, "Not all database files have same revision information"},
    {0x0037, "Invalid file access"},
    {0x0038, "File not found"},
    {0x0039, "File already exists"},
    {0x003A, "No space left on device"},
    {0x003B, "Too many files open"},
    {0x003C, "Invalid file handle"},
    {0x003D, "Invalid file name"},
    {0x003E, "Reached End of file"},
    {0x003F, "No UTF-8 Representation for character encoded in local code page"},
    {0x0040, "No local code page representation for character encoded in UTF-8"},
    {0x0041, "One or more bad UTF-8 encoded characters"},
    {0x0042, "Error fetching the local time"},
    {0x0101, "Invalid ID3 tag or frame header"},
    {0x0102, "Invalid ID3 tag"},
    {0x0103, "ID3 tag contains an invalid frame"},
    {0x0104, "ID3 tag or frame header contains invalid flags "},
    {0x0105, "Unexpected end of the ID3 tag"},
    {0x0106, "Invalid or unexpected tag padding"},
    {0x0107, "Converting strings"},
    {0x0108, "Invalid URL detected"},
    {0x0109, "ZLIB Decompression facilities are not available"},
    {0x010A, "ZLIB Compression facilities are not available"},
    {0x010B,
     "Cannot convert from one tag format to another due to functonality present in one tag "
     "that is not present in the other"},
    {0x010C, "The code point of a Unicode character exceeds the maximum allowable value"},
    {0x010D, "UTF encoded data contains an invalid sequence of octets (bytes)"},
    {0x010E, "Unicode string is invalid due to a missing byte-order-mark (BOM)"},
};

/* Returns its argument, so a failing path can store a code and return it in one statement, as
   epal_file_remove does. */
epal_error_t epal_set_last_error(epal_error_t code) {
    t_last_error = code;
    return code;
}

/* Reads the code without clearing it. The file operations of epal_file.c store a code only when
   they fail, so after their successes this still shows the thread's earlier failure, or 0 if there
   was none. */
epal_error_t epal_last_error(void) { return t_last_error; }

/* Every result is a module-2 (file layer) code. Both EACCES and EPERM become the access code. An
   errno without a case, such as EIO, becomes the file layer's unknown code. */
epal_error_t epal_error_from_errno(int error_number) {
    switch (error_number) {
        case ENOENT:
            return EPAL_FS_ERR_NOT_FOUND;
        case EBADF:
            return EPAL_FS_ERR_BAD_HANDLE;
        case EACCES:
        case EPERM:
            return EPAL_FS_ERR_ACCESS;
        case EEXIST:
            return EPAL_FS_ERR_EXISTS;
        case EINVAL:
            return EPAL_FS_ERR_INVALID_ARG;
        case EMFILE:
        case ENFILE:
            return EPAL_FS_ERR_TOO_MANY_FILES;
        case ENOSPC:
            return EPAL_FS_ERR_NO_SPACE;
        case ENAMETOOLONG:
            return EPAL_FS_ERR_BAD_FILE_NAME;
        default:
            return EPAL_FS_ERR_UNKNOWN;
    }
}

/* A zero size is raised to 1 because malloc(0) may return NULL, which a caller would take for an
   out-of-memory failure. */
void* epal_malloc(size_t size) { return malloc(size ? size : 1); }

/* Each factor gets the same rule, so calloc(0, n) becomes calloc(1, n): a zeroed block of n bytes. */
void* epal_calloc(size_t count, size_t size) { return calloc(count ? count : 1, size ? size : 1); }

void epal_free(void* memory) { free(memory); }

/* realloc with size 0 may free the block and return NULL. Raising the size to 1 keeps a live
   one-byte block that the caller still owns. */
void* epal_realloc(void* memory, size_t size) { return realloc(memory, size ? size : 1); }

static const char* number_text(uint32_t number) {
    for (size_t i = 0; i < sizeof k_error_texts / sizeof k_error_texts[0]; ++i) {
        if (k_error_texts[i].number == number) return k_error_texts[i].text;
    }
    return NULL;
}

/* Example: EPAL_FS_ERR_NOT_FOUND is 0x91020038, so module 2 and number 0x38. The message gives
   "File not found" with the number as 0x000038, then "Reported in" with the module-2 name and
   0x0002. A number without a row uses the same layout with "Unknown error". */
const char* epal_error_text(epal_error_t code) {
    const uint32_t module = EPAL_ERROR_MODULE(code);
    const uint32_t number = EPAL_ERROR_NUMBER(code);
    const size_t module_count = sizeof k_module_names / sizeof k_module_names[0];

    /* A module byte of 1 to 3 with number 0 names no error, and a module byte past the table has
       no name; both get the fixed message. Code 0 itself (module 0, number 0) goes on and yields
       "No error". */
    if ((module != 0 && number == 0) || module >= module_count) {
        snprintf(t_message, sizeof t_message, "%s",
                 "\"Unknown error that can not be mapped (outside of eCDDB error space)\"\n");
        return t_message;
    }
    const char* text = number_text(number);
    if (text == NULL) text = "Unknown error";
    /* Names and texts are cut as the message layout allows: 31 and 63. */
    if (k_module_names[module][0] == '\0') {
        snprintf(t_message, sizeof t_message, "\"%.63s (0x%.6X)\".", text, (unsigned)number);
    } else {
        snprintf(t_message, sizeof t_message, "\"%.63s (0x%.6X)\". Reported in \"%.31s (0x%.4X)\".",
                 text, (unsigned)number, k_module_names[module], (unsigned)module);
    }
    return t_message;
}
