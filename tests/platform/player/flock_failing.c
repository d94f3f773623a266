/*
 * kv_flock_failing: loaded ahead of the C library (LD_PRELOAD) into a player
 * program, to show how it meets a file system whose locks fail. Only the
 * locks of the store's hold ("Player Library.lock") fail, as KV_FLOCK_FAILS
 * says:
 *   ENOLCK  every one, as on a network file system without its lock service;
 *   EINTR   the first that would wait, as a signal interrupts the wait.
 * Every other call is the C library's own.
 *
 * Built without sanitizers (it is loaded ahead of libasan).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int isStoreHold(int fd) {
    static const char kName[] = "/Player Library.lock";
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const size_t length = sizeof kName - 1;
    if (n < (ssize_t)length) return 0;
    target[n] = '\0';
    return strcmp(target + n - length, kName) == 0;
}

__attribute__((visibility("default"))) int flock(int fd, int operation) {
    static int (*real)(int, int);
    static int interrupted;
    if (real == NULL) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char* fails = getenv("KV_FLOCK_FAILS");
    if (fails != NULL && isStoreHold(fd)) {
        if (strcmp(fails, "ENOLCK") == 0) {
            errno = ENOLCK;
            return -1;
        }
        if (strcmp(fails, "EINTR") == 0 && (operation & LOCK_NB) == 0 &&
            (operation & (LOCK_SH | LOCK_EX)) != 0 &&
            __atomic_exchange_n(&interrupted, 1, __ATOMIC_SEQ_CST) == 0) {
            errno = EINTR;
            return -1;
        }
    }
    return real(fd, operation);
}
