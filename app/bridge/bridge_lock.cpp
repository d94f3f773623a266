/*
 * Wraps a recursive mutex with a depth count. The owner thread and the start of a measured hold
 * are set only on the outermost lock and cleared only on the outermost unlock. The longest hold is
 * kept as a running maximum in nanoseconds.
 */
#include "app/bridge/bridge_lock.h"

BridgeLock& BridgeLock::instance() {
    // Never destroyed: objects with static lifetime (the back end) still
    // lock it while the process exits.
    static BridgeLock* lock = new BridgeLock;
    return *lock;
}

void BridgeLock::lock() {
    mutex_.lock();
    // The post-increment test is true only on the outermost entry.
    if (depth_++ == 0) {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        if (measuring_.load(std::memory_order_relaxed))
            heldSince_ = std::chrono::steady_clock::now();
    }
}

void BridgeLock::unlock() {
    if (--depth_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        if (measuring_.load(std::memory_order_relaxed) &&
            heldSince_ != std::chrono::steady_clock::time_point{}) {
            const int64_t held = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - heldSince_)
                                     .count();
            int64_t longest = longestHoldNs_.load(std::memory_order_relaxed);
            // On failure the loop reloads longest, and it stops once another thread has stored a
            // value at least as large.
            while (held > longest &&
                   !longestHoldNs_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
            }
        }
        heldSince_ = {};
    }
    mutex_.unlock();
}

bool BridgeLock::heldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void BridgeLock::setMeasuring(bool on) { measuring_.store(on); }

void BridgeLock::resetLongestHold() { longestHoldNs_.store(0); }

std::chrono::nanoseconds BridgeLock::longestHold() const {
    return std::chrono::nanoseconds(longestHoldNs_.load());
}
