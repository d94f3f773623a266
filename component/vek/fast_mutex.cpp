/*
 * Forwards to a std::recursive_mutex and drops the time-out, so the holder may lock again and must
 * unlock as often.
 */
#include "component/vek/fast_mutex.h"

namespace Kivoro {

void FastMutex::lock(int) {
    mutex_.lock();
}

void FastMutex::unlock() {
    mutex_.unlock();
}

}  // namespace Kivoro
