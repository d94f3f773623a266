#pragma once
// flock(2) as the player's own files take it: a wait that a signal
// interrupts is taken up again. 0 when the lock is held; otherwise the
// errno: EWOULDBLOCK where another holds it and LOCK_NB asked not to wait,
// anything else where the file's file system does not lock (ENOLCK: a
// network file system without its lock service), which a caller takes as a
// refusal, never as a lock it holds.
#include <sys/file.h>

#include <cerrno>

namespace kv::player {

inline int lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace kv::player
