/*
 * kv_power_cut_preload: the power-cut model's library, preloaded under the
 * programs a test runs (see power_cut_record.h for the model, the
 * environment and the limits). It wraps the C library's sync calls: the real
 * call first, and only when it succeeded the record of what is now durable;
 * errno as the real call left it.
 *
 * Built without sanitizers (it is loaded ahead of libasan) and without
 * allocation on the sync path: what it needs is read into static buffers
 * when it is loaded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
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
    unsigned long kill_at;  // 0: no kill rule
} config;

// Syncs that matched the kill rule in this process (a forked child counts
// afresh).
static unsigned long kill_seen;

static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static void (*real_sync)(void);
static int (*real_syncfs)(int);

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
    const char* roots = getenv(KV_POWER_CUT_ROOTS_VARIABLE);
    const char* state = getenv(KV_POWER_CUT_STATE_VARIABLE);
    if (roots != NULL && state != NULL && state[0] == '/' && strlen(state) < sizeof config.state) {
        strcpy(config.state, state);
        read_roots(roots);
        config.recording = config.root_count > 0;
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
