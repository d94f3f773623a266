#pragma once
// BridgeLock: the one process-wide lock of the page bridge.
//
// It guards, for every page: the send and receive queues of each
// CKivoroXpcom, each endpoint's browser-side messenger, the endpoint
// registry, the back end's channel list and each channel's link. Delivery
// to the browser component runs under it, so the component's own reply lock
// is always taken inside this one, never the other way round.
//
// Threads: the browser engine's thread (page messages in), the main thread
// (the 50 ms tick, handlers) and worker threads (sends) all take it. It is
// re-entrant for the thread that holds it, so a page message that arises on
// the same thread during a delivery can still be queued.
//
// Codes and method calls are raised only after it is released (see
// CKivoroXpcom::tick), so a handler may wait for a worker that sends.
//
// For the benchmark it can measure the longest time it is held (outermost
// lock to outermost unlock); measuring is off unless asked for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

class BridgeLock {
public:
    static BridgeLock& instance();

    void lock();
    void unlock();
    bool heldByCurrentThread() const;

    // Hold-time measuring, for benchmarks and diagnostics.
    void setMeasuring(bool on);
    void resetLongestHold();
    std::chrono::nanoseconds longestHold() const;

    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;

private:
    BridgeLock() = default;

    std::recursive_mutex mutex_;
    // Written only by the holder, under mutex_.
    int depth_ = 0;
    std::chrono::steady_clock::time_point heldSince_{};
    std::atomic<std::thread::id> owner_{};

    std::atomic<bool> measuring_{false};
    std::atomic<int64_t> longestHoldNs_{0};
};

using BridgeLockGuard = std::lock_guard<BridgeLock>;
