/*
 * kv_power_cut_preload: the power-cut model's library, preloaded under the
 * programs a test runs (see power_cut_record.h for the model, the
 * environment and the limits). It wraps the C library's sync calls: the real
 * call first, and only when it succeeded the record of what is now durable;
 * errno as the real call left it. And it wraps the opening calls, so that a
 * program that opens the system's boot identity reads the model's instead
 * (the state's boot_id, which each cut renews): after a cut, the programs
 * started next find the machine restarted.
 *
 * Built without sanitizers (it is loaded ahead of libasan) and without
 * allocation on the sync path: what it needs is read into static buffers
 * when it is loaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/power_cut/power_cut_record.h"

#define KV_PC_EXPORT __attribute__((visibility("default")))
#define KV_PC_MAX_ROOTS 32

static struct {
    int recording;  // roots and state given
    char state[PATH_MAX];
    char roots[8192];  // the roots, each ended by '\0'
    const char* root[KV_PC_MAX_ROOTS];
    size_t root_length[KV_PC_MAX_ROOTS];
    int root_count;
    char kill_text[PATH_MAX];
    unsigned long kill_at;   // 0: no kill rule
    char boot_id[PATH_MAX];  // the model's boot identity; "" when not recording
} config;

// Syncs that matched the kill rule in this process (a forked child counts
// afresh).
static unsigned long kill_seen;

static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static void (*real_sync)(void);
static int (*real_syncfs)(int);
// The opening calls' next definitions (the record of a sync opens files in
// the middle of a sync, perhaps in a signal handler: resolved at load).
static struct {
    void* open;
    void* open64;
    void* openat;
    void* openat64;
    void* fopen;
    void* fopen64;
} real_opens;

static void say(const char* what, const char* detail) {
    // Best effort: the test reads it in the program's standard error.
    const char* parts[] = {"kv_power_cut: ", what, detail, "\n"};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
        if (write(2, parts[i], strlen(parts[i])) < 0) return;
}

static void read_roots(const char* value) {
    if (strlen(value) >= sizeof config.roots) {
        say("the roots are too long, nothing is recorded: ", value);
        return;
    }
    strcpy(config.roots, value);
    for (char* root = config.roots; root != NULL && *root != '\0';) {
        char* next = strchr(root, ':');
        if (next != NULL) *next++ = '\0';
        size_t length = strlen(root);
        while (length > 1 && root[length - 1] == '/') root[--length] = '\0';
        if (root[0] == '/' && config.root_count < KV_PC_MAX_ROOTS) {
            config.root[config.root_count] = root;
            config.root_length[config.root_count++] = length;
        } else if (length > 0) {
            say("a root that is not an absolute path (or one too many) is left out: ", root);
        }
        root = next;
    }
}

static void read_kill_rule(const char* value) {
    const char* colon = strrchr(value, ':');
    char* end = NULL;
    const unsigned long n = colon != NULL ? strtoul(colon + 1, &end, 10) : 0;
    if (colon == NULL || colon == value || end == colon + 1 || *end != '\0' || n == 0 ||
        (size_t)(colon - value) >= sizeof config.kill_text) {
        say("a kill rule that does not parse is ignored: ", value);
        return;
    }
    memcpy(config.kill_text, value, (size_t)(colon - value));
    config.kill_text[colon - value] = '\0';
    config.kill_at = n;
}

static void count_afresh(void) {
    kill_seen = 0;
}

__attribute__((constructor)) static void kv_power_cut_load(void) {
    real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    real_sync = (void (*)(void))dlsym(RTLD_NEXT, "sync");
    real_syncfs = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    real_opens.open = dlsym(RTLD_NEXT, "open");
    real_opens.open64 = dlsym(RTLD_NEXT, "open64");
    real_opens.openat = dlsym(RTLD_NEXT, "openat");
    real_opens.openat64 = dlsym(RTLD_NEXT, "openat64");
    real_opens.fopen = dlsym(RTLD_NEXT, "fopen");
    real_opens.fopen64 = dlsym(RTLD_NEXT, "fopen64");
    const char* roots = getenv(KV_POWER_CUT_ROOTS_VARIABLE);
    const char* state = getenv(KV_POWER_CUT_STATE_VARIABLE);
    if (roots != NULL && state != NULL && state[0] == '/' && strlen(state) < sizeof config.state) {
        strcpy(config.state, state);
        read_roots(roots);
        config.recording = config.root_count > 0;
        if (config.recording &&
            strlen(state) + sizeof "/" KV_POWER_CUT_BOOT_ID_FILE <= sizeof config.boot_id) {
            strcpy(config.boot_id, state);
            strcat(config.boot_id, "/" KV_POWER_CUT_BOOT_ID_FILE);
        }
    }
    const char* kill_rule = getenv(KV_POWER_CUT_KILL_AFTER_VARIABLE);
    if (kill_rule != NULL && kill_rule[0] != '\0') read_kill_rule(kill_rule);
    pthread_atfork(NULL, NULL, count_afresh);
}

// path is prefix itself or inside it.
static int inside(const char* path, const char* prefix, size_t length) {
    return strncmp(path, prefix, length) == 0 &&
           (path[length] == '\0' || path[length] == '/' || (length == 1 && prefix[0] == '/'));
}

static int under_a_root(const char* path) {
    if (inside(path, config.state, strlen(config.state))) return 0;
    for (int i = 0; i < config.root_count; ++i)
        if (inside(path, config.root[i], config.root_length[i])) return 1;
    return 0;
}

// After a successful sync of fd: its record, then the kill rule.
static void after_descriptor_sync(int fd) {
    if (!config.recording && config.kill_at == 0) return;
    char link[64];
    if (kv_pc_descriptor_link(fd, link, sizeof link) != 0) return;
    char path[PATH_MAX + 16];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    // An unlinked file reads "<path> (deleted)": still under its root, and
    // recorded, since a folder not synced since still names it.
    if (config.recording && under_a_root(path) && kv_pc_record_descriptor(config.state, fd) != 0)
        say("a sync could not be recorded: ", path);
    if (config.kill_at != 0 && strstr(path, config.kill_text) != NULL &&
        __atomic_add_fetch(&kill_seen, 1, __ATOMIC_SEQ_CST) == config.kill_at)
        kill(getpid(), SIGKILL);
}

// Every root on the device (every root when device is 0).
static void record_roots(dev_t device) {
    for (int i = 0; i < config.root_count; ++i) {
        struct stat st;
        if (device != 0 && (stat(config.root[i], &st) != 0 || st.st_dev != device)) continue;
        if (kv_pc_record_tree(config.state, config.root[i]) != 0)
            say("a sync of everything could not be recorded whole under ", config.root[i]);
    }
}

KV_PC_EXPORT int fsync(int fd) {
    const int result = real_fsync != NULL ? real_fsync(fd) : (int)syscall(SYS_fsync, fd);
    if (result == 0) {
        const int saved = errno;
        after_descriptor_sync(fd);
        errno = saved;
    }
    return result;
}

KV_PC_EXPORT int fdatasync(int fd) {
    const int result =
        real_fdatasync != NULL ? real_fdatasync(fd) : (int)syscall(SYS_fdatasync, fd);
    if (result == 0) {
        const int saved = errno;
        after_descriptor_sync(fd);
        errno = saved;
    }
    return result;
}

KV_PC_EXPORT void sync(void) {
    const int saved = errno;
    if (real_sync != NULL)
        real_sync();
    else
        syscall(SYS_sync);
    if (config.recording) record_roots(0);
    errno = saved;
}

KV_PC_EXPORT int syncfs(int fd) {
    const int result = real_syncfs != NULL ? real_syncfs(fd) : (int)syscall(SYS_syncfs, fd);
    struct stat st;
    if (result == 0 && config.recording) {
        const int saved = errno;
        if (fstat(fd, &st) == 0) record_roots(st.st_dev);
        errno = saved;
    }
    return result;
}

// The opening calls: the system's boot identity is read from the model's
// file while it has one (a state without it leaves the machine's own).

// The path to open in place of path: the model's boot identity, or path.
static const char* opened_path(const char* path) {
    struct stat st;
    if (path == NULL || config.boot_id[0] == '\0' ||
        strcmp(path, KV_POWER_CUT_SYSTEM_BOOT_ID) != 0 || stat(config.boot_id, &st) != 0)
        return path;
    return config.boot_id;
}

// The next definition of a C library function: as resolved at load, or
// now (another library's constructor may open a file before this one's
// ran).
static void* next_definition(void** cached, const char* name) {
    void* found = __atomic_load_n(cached, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = dlsym(RTLD_NEXT, name);
        __atomic_store_n(cached, found, __ATOMIC_RELEASE);
    }
    return found;
}

// Whether the flags make a file, and so come with a mode.
static int makes_a_file(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Reads the mode that follows flags when they make a file, in the opening
// function itself (whose last named parameter is flags).
#define KV_PC_READ_MODE(flags, mode)         \
    do {                                     \
        if (makes_a_file(flags)) {           \
            va_list arguments;               \
            va_start(arguments, flags);      \
            (mode) = va_arg(arguments, int); \
            va_end(arguments);               \
        }                                    \
    } while (0)

typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);
typedef FILE* (*fopen_function)(const char*, const char*);

static int call_open(void** cached, const char* name, const char* path, int flags, int mode) {
    const open_function real = (open_function)next_definition(cached, name);
    const char* opened = opened_path(path);
    if (real != NULL) return real(opened, flags, mode);
    return (int)syscall(SYS_openat, AT_FDCWD, opened, flags, mode);
}

static int call_openat(void** cached, const char* name, int dirfd, const char* path, int flags,
                       int mode) {
    const openat_function real = (openat_function)next_definition(cached, name);
    const char* opened = opened_path(path);
    if (real != NULL) return real(dirfd, opened, flags, mode);
    return (int)syscall(SYS_openat, dirfd, opened, flags, mode);
}

static FILE* call_fopen(void** cached, const char* name, const char* path, const char* how) {
    const fopen_function real = (fopen_function)next_definition(cached, name);
    if (real == NULL) {
        errno = ENOSYS;
        return NULL;
    }
    return real(opened_path(path), how);
}

KV_PC_EXPORT int open(const char* path, int flags, ...) {
    int mode = 0;
    KV_PC_READ_MODE(flags, mode);
    return call_open(&real_opens.open, "open", path, flags, mode);
}

KV_PC_EXPORT int open64(const char* path, int flags, ...) {
    int mode = 0;
    KV_PC_READ_MODE(flags, mode);
    return call_open(&real_opens.open64, "open64", path, flags, mode);
}

KV_PC_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    int mode = 0;
    KV_PC_READ_MODE(flags, mode);
    return call_openat(&real_opens.openat, "openat", dirfd, path, flags, mode);
}

KV_PC_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    int mode = 0;
    KV_PC_READ_MODE(flags, mode);
    return call_openat(&real_opens.openat64, "openat64", dirfd, path, flags, mode);
}

KV_PC_EXPORT FILE* fopen(const char* path, const char* how) {
    return call_fopen(&real_opens.fopen, "fopen", path, how);
}

KV_PC_EXPORT FILE* fopen64(const char* path, const char* how) {
    return call_fopen(&real_opens.fopen64, "fopen64", path, how);
}
