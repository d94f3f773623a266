#pragma once
// The player window's rectangles in arrival order, between the window
// procedure that queues every change and the 75 ms timer that reports the
// newest one and drops what it has covered.
//
// Threads: any thread; mutex_ guards the list. size() reads a counter
// without the lock, so the timer can look cheaply whether there is work.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "plugin/core/player_messages.h"

namespace ikivoro {

class RectQueue {
public:
    void push(const PlayerRect& rect);
    std::size_t size() const { return count_.load(); }
    // The newest rectangle; false when the queue is empty.
    bool newest(PlayerRect* rect) const;
    // Drops the oldest rectangles, at most n.
    void dropOldest(std::size_t n);
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<PlayerRect> rects_;  // guarded by mutex_
    std::atomic<std::size_t> count_{0};
};

}  // namespace ikivoro
