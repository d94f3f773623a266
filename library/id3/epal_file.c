/*
 * File operations of the platform layer on file descriptors.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/id3/epal_internal.h"

/* Converts errno at once, before another call can overwrite it, and stores the code. It returns -1
   so that both int and int64_t callers can return the result directly. */
static int fail_errno(void) {
    epal_set_last_error(epal_error_from_errno(errno));
    return -1;
}

/* Paths go to the file system as they are: it alone says which names it
 * takes (any bytes but NUL, names of at most NAME_MAX bytes, paths of at most
 * PATH_MAX), and a name it refuses as too long is an invalid file name. No
 * wide form is made, so nothing here depends on the path's length or
 * characters. */
static int path_is_valid(const char* path) { return path != NULL; }

/* Example: EPAL_OPEN_WRITE|EPAL_OPEN_CREATE|EPAL_OPEN_TRUNCATE (0x302) gives
   O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC. O_CLOEXEC is always added, so the descriptor is not
   inherited across exec. */
static int open_flags(int flags) {
    int result;
    if (flags & EPAL_OPEN_READ_WRITE) {
        result = O_RDWR;
    } else if (flags & EPAL_OPEN_WRITE) {
        result = (flags & EPAL_OPEN_READ) ? O_RDWR : O_WRONLY;
    } else {
        result = O_RDONLY;
    }
    if (flags & EPAL_OPEN_APPEND) result |= O_APPEND;
    if (flags & EPAL_OPEN_CREATE) result |= O_CREAT;
    if (flags & EPAL_OPEN_TRUNCATE) result |= O_TRUNC;
    if (flags & EPAL_OPEN_EXCLUSIVE) result |= O_EXCL;
    return result | O_CLOEXEC;
}

/* Retries open when a signal interrupts it. The mode matters only when O_CREAT is set, which is
   why epal_file_open can pass 0. */
static int open_path(int flags, const char* path, int mode) {
    if (!path_is_valid(path)) {
        epal_set_last_error(EPAL_FS_ERR_BAD_FILE_NAME);
        return -1;
    }
    int file;
    do {
        file = open(path, open_flags(flags), (mode_t)mode);
    } while (file < 0 && errno == EINTR);
    return file < 0 ? fail_errno() : file;
}

int epal_file_open(int flags, const char* path) { return open_path(flags, path, 0); }

/* With EPAL_OPEN_EXCLUSIVE also in flags, an existing file fails with the file-exists code instead
   of being opened. */
int epal_file_create(int flags, const char* path, int mode) {
    return open_path(flags | EPAL_OPEN_CREATE, path, mode);
}

epal_error_t epal_file_remove(const char* path) {
    if (!path_is_valid(path)) return epal_set_last_error(EPAL_FS_ERR_BAD_FILE_NAME);
    if (unlink(path) != 0) return epal_set_last_error(epal_error_from_errno(errno));
    return 0;
}

/* read may move fewer bytes than asked, so the loop runs until count bytes are in, read returns 0
   at end of file, or an error occurs. An interrupted read is retried. An error after some bytes
   came in still returns -1, and count 0 returns 0 without reading. */
int64_t epal_file_read(int file, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(file, (char*)buffer + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (got == 0) break;
        done += (size_t)got;
    }
    return (int64_t)done;
}

int64_t epal_file_write(int file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = write(file, (const char*)buffer + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        /* A write that accepts nothing ends the loop instead of spinning, and the short count goes
           back to the caller. */
        if (put == 0) break;
        done += (size_t)put;
    }
    return (int64_t)done;
}

/* Refuses negative offsets before calling lseek. Landing anywhere but offset counts as failure
   with the unknown code, so the _at forms never move data at another position. */
static int seek_exactly(int file, int64_t offset) {
    if (offset < 0) {
        epal_set_last_error(EPAL_FS_ERR_INVALID_ARG);
        return -1;
    }
    const off_t reached = lseek(file, (off_t)offset, SEEK_SET);
    if (reached < 0) return fail_errno();
    if (reached != (off_t)offset) {
        epal_set_last_error(EPAL_FS_ERR_UNKNOWN);
        return -1;
    }
    return 0;
}

int64_t epal_file_read_at(int file, int64_t offset, void* buffer, size_t count) {
    if (seek_exactly(file, offset) != 0) return -1;
    return epal_file_read(file, buffer, count);
}

int64_t epal_file_write_at(int file, int64_t offset, const void* buffer, size_t count) {
    if (seek_exactly(file, offset) != 0) return -1;
    return epal_file_write(file, buffer, count);
}

int64_t epal_file_tell(int file) { return epal_file_seek(file, 0, EPAL_SEEK_CURRENT); }

/* Returns the new absolute position. An origin other than the three constants fails with the
   invalid-argument code without touching the file. */
int64_t epal_file_seek(int file, int64_t offset, int origin) {
    int whence;
    switch (origin) {
        case EPAL_SEEK_START:
            whence = SEEK_SET;
            break;
        case EPAL_SEEK_CURRENT:
            whence = SEEK_CUR;
            break;
        case EPAL_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            epal_set_last_error(EPAL_FS_ERR_INVALID_ARG);
            return -1;
    }
    const off_t position = lseek(file, (off_t)offset, whence);
    return position < 0 ? fail_errno() : (int64_t)position;
}

/* Takes the size from fstat, leaving the file position where it was. */
int64_t epal_file_length(int file) {
    struct stat info;
    if (fstat(file, &info) != 0) return fail_errno();
    return (int64_t)info.st_size;
}

/* ftruncate fills an extended part with zero bytes. The seek afterwards puts the position at the
   new end, as epal.h promises, wherever it was before. */
epal_error_t epal_file_truncate(int file, int64_t length) {
    if (length < 0) return epal_set_last_error(EPAL_FS_ERR_INVALID_ARG);
    int result;
    do {
        result = ftruncate(file, (off_t)length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return epal_set_last_error(epal_error_from_errno(errno));
    if (lseek(file, (off_t)length, SEEK_SET) < 0) {
        return epal_set_last_error(epal_error_from_errno(errno));
    }
    return 0;
}

/* EINTR counts as success; any other failure comes back as a file-layer code. */
epal_error_t epal_file_close(int file) {
    /* Linux releases the descriptor even when close reports EINTR: never retry. */
    if (close(file) != 0 && errno != EINTR) {
        return epal_set_last_error(epal_error_from_errno(errno));
    }
    return 0;
}
