/*
 * Counts fsync and fdatasync calls: same-named functions in the executable bump one atomic
 * counter, then forward to the next definition dlsym finds after this one; syncsSoFar reads the
 * total.
 */
#include "bench/engine/cleanup/sync_counter.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> g_syncs{0};

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace kvbench {

std::uint64_t syncsSoFar() {
    return g_syncs.load();
}

}  // namespace kvbench

// Exported from the executable: the shared libraries' calls bind here.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    // Resolved once, on the first call, and reused by every later call.
    static const auto real = next<int (*)(int)>("fsync");
    ++g_syncs;
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    ++g_syncs;
    return real(fd);
}
