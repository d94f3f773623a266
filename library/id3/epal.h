/*
 * The platform layer under the ID3v2 tag library: file operations on UTF-8
 * paths, the library's memory release, and one scheme of 32-bit error codes
 * with their texts.
 *
 * Error codes: 0 is success, every failure is 0x91MMNNNN with the module MM
 * and the error number NNNN. All modules share the numbers below.
 *
 * Threads: every function may be called from any thread. The last error and
 * the buffer behind epal_error_text() belong to the calling thread.
 *
 * File handles are file descriptors; -1 means none or failure. Every failing
 * file operation stores its code as the thread's last error before it returns.
 */
#ifndef KV_LIBRARY_ID3_EPAL_H
#define KV_LIBRARY_ID3_EPAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t epal_error_t;

/* Modules. */
#define EPAL_MODULE_NONE 0u
#define EPAL_MODULE_EPAL 1u
#define EPAL_MODULE_FS 2u
#define EPAL_MODULE_ID3 3u

#define EPAL_MAKE_ERROR(module, number) \
    ((epal_error_t)(0x91000000u | ((uint32_t)(module) << 16) | (uint32_t)(number)))
#define EPAL_ERROR_MODULE(code) (((uint32_t)(code) >> 16) & 0xFFu)
#define EPAL_ERROR_NUMBER(code) ((uint32_t)(code)&0xFFFFu)

/* Error numbers. */
#define EPAL_NO_ERROR 0x0000u
#define EPAL_ERR_NO_MEMORY 0x0001u
#define EPAL_ERR_NOT_FOUND 0x0002u
#define EPAL_ERR_IO 0x0003u
#define EPAL_ERR_INVALID_ARG 0x0004u
#define EPAL_ERR_BUSY 0x0005u
#define EPAL_ERR_NOT_INITIALIZED 0x0006u
#define EPAL_ERR_RESULT_TOO_LARGE 0x0007u
#define EPAL_ERR_PARAM_UNKNOWN 0x0008u
#define EPAL_ERR_UNKNOWN 0x0009u
#define EPAL_ERR_BUFFER_TOO_SMALL 0x000Au
#define EPAL_ERR_INVALID_FORMAT 0x000Bu
#define EPAL_ERR_INIT_FAILED 0x000Cu
#define EPAL_ERR_UNKNOWN_CHECKSUM 0x000Du
#define EPAL_ERR_CHECKSUM_MISMATCH 0x000Eu
#define EPAL_ERR_UNSUPPORTED 0x000Fu
#define EPAL_ERR_UNSUPPORTED_OPTION 0x0010u
#define EPAL_ERR_ARRAY_BOUNDS 0x0011u
#define EPAL_ERR_REVISION_MISMATCH 0x0012u
#define EPAL_ERR_FILE_ACCESS 0x0037u
#define EPAL_ERR_FILE_NOT_FOUND 0x0038u
#define EPAL_ERR_FILE_EXISTS 0x0039u
#define EPAL_ERR_NO_SPACE 0x003Au
#define EPAL_ERR_TOO_MANY_FILES 0x003Bu
#define EPAL_ERR_BAD_HANDLE 0x003Cu
#define EPAL_ERR_BAD_FILE_NAME 0x003Du
#define EPAL_ERR_EOF 0x003Eu
#define EPAL_ERR_NO_UTF8_FOR_LOCAL 0x003Fu
#define EPAL_ERR_NO_LOCAL_FOR_UTF8 0x0040u
#define EPAL_ERR_BAD_UTF8 0x0041u
#define EPAL_ERR_LOCAL_TIME 0x0042u
#define EPAL_ERR_ID3_BAD_HEADER 0x0101u
#define EPAL_ERR_ID3_BAD_TAG 0x0102u
#define EPAL_ERR_ID3_BAD_FRAME 0x0103u
#define EPAL_ERR_ID3_BAD_FLAGS 0x0104u
#define EPAL_ERR_ID3_UNEXPECTED_END 0x0105u
#define EPAL_ERR_ID3_PADDING 0x0106u
#define EPAL_ERR_ID3_CONVERTING 0x0107u
#define EPAL_ERR_ID3_BAD_URL 0x0108u
#define EPAL_ERR_ID3_NO_DECOMPRESS 0x0109u
#define EPAL_ERR_ID3_NO_COMPRESS 0x010Au
#define EPAL_ERR_ID3_CANNOT_CONVERT 0x010Bu
#define EPAL_ERR_CODE_POINT_RANGE 0x010Cu
#define EPAL_ERR_BAD_UTF_SEQUENCE 0x010Du
#define EPAL_ERR_MISSING_BOM 0x010Eu

/* File-layer codes (module 2) that the C runtime's errors become. */
#define EPAL_FS_ERR_ACCESS EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_FILE_ACCESS)
#define EPAL_FS_ERR_NOT_FOUND EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_FILE_NOT_FOUND)
#define EPAL_FS_ERR_EXISTS EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_FILE_EXISTS)
#define EPAL_FS_ERR_NO_SPACE EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_NO_SPACE)
#define EPAL_FS_ERR_TOO_MANY_FILES EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_TOO_MANY_FILES)
#define EPAL_FS_ERR_BAD_HANDLE EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_BAD_HANDLE)
#define EPAL_FS_ERR_BAD_FILE_NAME EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_BAD_FILE_NAME)
#define EPAL_FS_ERR_INVALID_ARG EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_INVALID_ARG)
#define EPAL_FS_ERR_UNKNOWN EPAL_MAKE_ERROR(EPAL_MODULE_FS, EPAL_ERR_UNKNOWN)

/* Open flags. Read and write wins over read only and write only; with none
 * of the three the file opens read only. */
#define EPAL_OPEN_READ 0x001
#define EPAL_OPEN_WRITE 0x002
#define EPAL_OPEN_READ_WRITE 0x004
#define EPAL_OPEN_APPEND 0x008
#define EPAL_OPEN_CREATE 0x100
#define EPAL_OPEN_TRUNCATE 0x200
#define EPAL_OPEN_EXCLUSIVE 0x400

/* Seek origins. */
#define EPAL_SEEK_START 0
#define EPAL_SEEK_CURRENT 1
#define EPAL_SEEK_END 2

/* Paths are handed to the file system as they are (UTF-8 from the program);
 * a null path, and a path the file system refuses as too long, fail with
 * "Invalid file name". */
int epal_file_open(int flags, const char* path);
/* As epal_file_open, with "create" added; mode is the permission mode. */
int epal_file_create(int flags, const char* path, int mode);
epal_error_t epal_file_remove(const char* path);

/* Reads or writes up to count bytes; returns the bytes moved (fewer only at
 * the end of the file) or -1. The _at forms first seek to offset. */
int64_t epal_file_read(int file, void* buffer, size_t count);
int64_t epal_file_write(int file, const void* buffer, size_t count);
int64_t epal_file_read_at(int file, int64_t offset, void* buffer, size_t count);
int64_t epal_file_write_at(int file, int64_t offset, const void* buffer, size_t count);

int64_t epal_file_tell(int file);
int64_t epal_file_seek(int file, int64_t offset, int origin);
int64_t epal_file_length(int file);
/* Sets the length (cutting or extending) and moves to the new end. */
epal_error_t epal_file_truncate(int file, int64_t length);
epal_error_t epal_file_close(int file);

/* The calling thread's last error; peeking leaves it stored. */
epal_error_t epal_last_error(void);

/* Releases memory that the library handed out (texts and identifier bytes
 * of id3.h); NULL is allowed. */
void epal_free(void* memory);
void* epal_realloc(void* memory, size_t size);

/* The message for a code, in a buffer of the calling thread that the next
 * call on that thread overwrites. The buffer belongs to the layer: never
 * free it. */
const char* epal_error_text(epal_error_t code);

#ifdef __cplusplus
}
#endif

#endif /* KV_LIBRARY_ID3_EPAL_H */
