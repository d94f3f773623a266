/*
 * The records of the power-cut model (see power_cut_record.h): written from
 * inside an intercepted sync, so with system calls and stack buffers only.
 */
#define _GNU_SOURCE
#include "tests/support/power_cut/power_cut_record.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

// Folders deeper than this below a root are not recorded (a loop of bind
// mounts must not run the stack out).
#define KV_PC_MAX_DEPTH 64

// Text put together in a fixed buffer; overflow is remembered, not written.
struct text {
    char* data;
    size_t size;
    size_t length;
    int overflow;
};

static void text_add(struct text* t, const char* bytes, size_t count) {
    if (t->length + count >= t->size) {
        t->overflow = 1;
        return;
    }
    memcpy(t->data + t->length, bytes, count);
    t->length += count;
    t->data[t->length] = '\0';
}

static void text_str(struct text* t, const char* s) {
    text_add(t, s, strlen(s));
}

static void text_num(struct text* t, unsigned long long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    text_add(t, digits + sizeof digits - n, n);
}

static void text_signed(struct text* t, long long value) {
    if (value < 0) {
        text_str(t, "-");
        text_num(t, 0ULL - (unsigned long long)value);
    } else {
        text_num(t, (unsigned long long)value);
    }
}

static int write_all(int fd, const void* bytes, size_t count) {
    const char* p = bytes;
    while (count > 0) {
        const ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        count -= (size_t)n;
    }
    return 0;
}

int kv_pc_status_at(int dirfd, const char* name, int flags, struct kv_pc_status* status) {
    struct statx sx;
    if (statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return -1;
    memset(status, 0, sizeof *status);
    status->identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    status->identity.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        status->identity.birth_seconds = sx.stx_btime.tv_sec;
        status->identity.birth_nanoseconds = sx.stx_btime.tv_nsec;
    }
    status->mode = sx.stx_mode;
    status->modified_seconds = sx.stx_mtime.tv_sec;
    status->modified_nanoseconds = sx.stx_mtime.tv_nsec;
    return 0;
}

int kv_pc_record_name(char kind, const struct kv_pc_identity* id, char* out, size_t size) {
    struct text t = {out, size, 0, 0};
    text_add(&t, &kind, 1);
    text_str(&t, ".");
    text_num(&t, id->device);
    text_str(&t, ".");
    text_num(&t, id->inode);
    text_str(&t, ".");
    text_signed(&t, id->birth_seconds);
    text_str(&t, ".");
    text_num(&t, id->birth_nanoseconds);
    return t.overflow ? -1 : 0;
}

int kv_pc_descriptor_link(int fd, char* out, size_t size) {
    struct text t = {out, size, 0, 0};
    text_str(&t, "/proc/self/fd/");
    text_num(&t, (unsigned long long)fd);
    return t.overflow ? -1 : 0;
}

static int state_path(const char* state, const char* name, char* out, size_t size) {
    struct text t = {out, size, 0, 0};
    text_str(&t, state);
    text_str(&t, "/");
    text_str(&t, name);
    return t.overflow ? -1 : 0;
}

// The state folder's lock, held while a record is written (released by
// close, or by the kernel when a killed process's descriptors go).
static int lock_state(const char* state) {
    char path[PATH_MAX];
    if (state_path(state, "lock", path, sizeof path) != 0) return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// A record being written: a temporary file in the state folder, renamed
// over the record when whole, so that a reader (or a kill) never sees half.
struct pending {
    int fd;
    char temp[PATH_MAX];
    char final[PATH_MAX];
};

// Opens the record of the identity for writing and writes its first line.
static int pending_open(const char* state, char kind, const struct kv_pc_identity* id,
                        const struct text* first_line, struct pending* p) {
    static unsigned long counter;
    char name[128];
    if (kv_pc_record_name(kind, id, name, sizeof name) != 0 ||
        state_path(state, name, p->final, sizeof p->final) != 0)
        return -1;
    struct text t = {p->temp, sizeof p->temp, 0, 0};
    text_str(&t, state);
    text_str(&t, "/t.");
    text_num(&t, (unsigned long long)getpid());
    text_str(&t, ".");
    text_num(&t, (unsigned long long)syscall(SYS_gettid));
    text_str(&t, ".");
    text_num(&t, __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
    if (t.overflow) return -1;
    if (first_line->overflow) return -1;
    p->fd = open(p->temp, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
    if (p->fd < 0) return -1;
    if (write_all(p->fd, first_line->data, first_line->length) == 0) return 0;
    close(p->fd);
    unlink(p->temp);
    return -1;
}

static int pending_close(struct pending* p, int ok) {
    if (close(p->fd) != 0) ok = 0;
    if (ok && rename(p->temp, p->final) == 0) return 0;
    unlink(p->temp);
    return -1;
}

// Copies all of fd's bytes (from its start, leaving its offset alone) to out.
static int copy_bytes(int fd, int out) {
    off64_t offset = 0;
    for (;;) {
        const ssize_t n = copy_file_range(fd, &offset, out, NULL, 1 << 20, 0);
        if (n == 0) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // not between these file systems: copy by hand
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (write_all(out, buffer, (size_t)n) != 0) return -1;
        offset += n;
    }
}

static int record_file(const char* state, int fd, const struct kv_pc_status* status) {
    char line[128];
    struct text t = {line, sizeof line, 0, 0};
    text_str(&t, "kvpc-file ");
    text_num(&t, status->mode);
    text_str(&t, " ");
    text_signed(&t, status->modified_seconds);
    text_str(&t, " ");
    text_num(&t, status->modified_nanoseconds);
    text_str(&t, "\n");
    struct pending p;
    if (pending_open(state, 'f', &status->identity, &t, &p) != 0) return -1;
    return pending_close(&p, copy_bytes(fd, p.fd) == 0);
}

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Calls each(dirfd, name, status, context) for every entry of the folder
// (read from its start; "." and ".." left out) that still exists.
static int for_each_entry(int dirfd,
                          int (*each)(int, const char*, const struct kv_pc_status*, void*),
                          void* context) {
    if (lseek(dirfd, 0, SEEK_SET) != 0) return -1;
    char buffer[2048] __attribute__((aligned(8)));
    for (;;) {
        const long n = syscall(SYS_getdents64, dirfd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (long at = 0; at < n;) {
            const struct linux_dirent64* entry = (const void*)(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            struct kv_pc_status status;
            if (kv_pc_status_at(dirfd, name, 0, &status) != 0) continue;  // gone since
            if (each(dirfd, name, &status, context) != 0) return -1;
        }
    }
}

static char entry_kind(unsigned mode) {
    if (S_ISREG(mode)) return 'f';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    return 0;
}

static int write_entry(int dirfd, const char* name, const struct kv_pc_status* status,
                       void* context) {
    const int out = *(const int*)context;
    const char kind = entry_kind(status->mode);
    if (kind == 0) return 0;  // sockets, pipes and devices are not modelled
    char target[PATH_MAX];
    ssize_t target_length = 0;
    if (kind == 'l') {
        target_length = readlinkat(dirfd, name, target, sizeof target);
        if (target_length < 0) return errno == ENOENT ? 0 : -1;
    }
    char line[256];
    struct text t = {line, sizeof line, 0, 0};
    text_add(&t, &kind, 1);
    text_str(&t, " ");
    text_num(&t, status->identity.device);
    text_str(&t, " ");
    text_num(&t, status->identity.inode);
    text_str(&t, " ");
    text_signed(&t, status->identity.birth_seconds);
    text_str(&t, " ");
    text_num(&t, status->identity.birth_nanoseconds);
    text_str(&t, " ");
    text_num(&t, status->mode);
    text_str(&t, " ");
    text_num(&t, strlen(name));
    text_str(&t, " ");
    text_num(&t, (unsigned long long)target_length);
    text_str(&t, "\n");
    if (t.overflow || write_all(out, line, t.length) != 0 ||
        write_all(out, name, strlen(name)) != 0 ||
        write_all(out, target, (size_t)target_length) != 0 || write_all(out, "\n", 1) != 0)
        return -1;
    return 0;
}

static int record_folder(const char* state, int dirfd, const struct kv_pc_status* status) {
    char line[64];
    struct text t = {line, sizeof line, 0, 0};
    text_str(&t, "kvpc-folder ");
    text_num(&t, status->mode);
    text_str(&t, "\n");
    struct pending p;
    if (pending_open(state, 'd', &status->identity, &t, &p) != 0) return -1;
    return pending_close(&p, for_each_entry(dirfd, write_entry, &p.fd) == 0);
}

static int record_open(const char* state, int fd) {
    struct kv_pc_status status;
    if (kv_pc_status_at(fd, "", AT_EMPTY_PATH, &status) != 0) return -1;
    if (S_ISREG(status.mode)) return record_file(state, fd, &status);
    if (S_ISDIR(status.mode)) return record_folder(state, fd, &status);
    return 0;
}

int kv_pc_record_descriptor(const char* state, int fd) {
    // A descriptor of our own: the caller's offset stays where it was, and
    // a file open only for writing can still be read.
    char path[64];
    int own = kv_pc_descriptor_link(fd, path, sizeof path) == 0
                  ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                  : -1;
    // Without /proc: a folder opened again through itself; a file is read
    // with pread on the caller's descriptor, which keeps its offset too.
    if (own < 0) own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int lock = lock_state(state);
    if (lock < 0) {
        if (own >= 0) close(own);
        return -1;
    }
    const int result = record_open(state, own >= 0 ? own : fd);
    if (own >= 0) close(own);
    close(lock);
    return result;
}

struct tree_walk {
    const char* state;
    struct timespec started;
    int depth;
    int failed;
};

// A file with several names (the tests' large libraries are hard links of
// one file) is copied once in a walk: its record is then newer than the
// walk's start. (A file system's times lag the clock, never lead it: an
// older record never looks newer.)
static int recorded_in_walk(const struct tree_walk* walk, const struct kv_pc_identity* id) {
    char name[128], path[PATH_MAX];
    struct stat st;
    if (kv_pc_record_name('f', id, name, sizeof name) != 0 ||
        state_path(walk->state, name, path, sizeof path) != 0 || stat(path, &st) != 0)
        return 0;
    return st.st_mtim.tv_sec > walk->started.tv_sec ||
           (st.st_mtim.tv_sec == walk->started.tv_sec &&
            st.st_mtim.tv_nsec >= walk->started.tv_nsec);
}

static int record_subtree(int dirfd, struct tree_walk* walk);

static int record_entry(int dirfd, const char* name, const struct kv_pc_status* status,
                        void* context) {
    struct tree_walk* walk = context;
    if (!S_ISREG(status->mode) && !S_ISDIR(status->mode)) return 0;
    if (S_ISREG(status->mode) && recorded_in_walk(walk, &status->identity)) return 0;
    const int flags = S_ISDIR(status->mode) ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY;
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0) {
        if (errno != ENOENT) walk->failed = 1;
        return 0;
    }
    if (S_ISDIR(status->mode)) {
        if (walk->depth < KV_PC_MAX_DEPTH) {
            ++walk->depth;
            record_subtree(fd, walk);
            --walk->depth;
        }
    } else if (record_file(walk->state, fd, status) != 0) {
        walk->failed = 1;
    }
    close(fd);
    return 0;
}

static int record_subtree(int dirfd, struct tree_walk* walk) {
    if (record_open(walk->state, dirfd) != 0 || for_each_entry(dirfd, record_entry, walk) != 0)
        walk->failed = 1;
    return 0;
}

int kv_pc_record_tree(const char* state, const char* root) {
    const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int lock = lock_state(state);
    if (lock < 0) {
        close(fd);
        return -1;
    }
    struct tree_walk walk = {state, {0, 0}, 0, 0};
    clock_gettime(CLOCK_REALTIME, &walk.started);
    record_subtree(fd, &walk);
    close(lock);
    close(fd);
    if (walk.failed) errno = EIO;
    return walk.failed ? -1 : 0;
}
